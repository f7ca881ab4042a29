/*
 * Carries what a server manager needs around its engine server, whatever the protocol. A
 * subclass's start_server() prepares the folder, binds the port through its own listen(), passes
 * the bound server to launch(), then records the run state. launch() runs the engine loop on a
 * thread of its own, and stop_server() closes the connections and waits for that thread within a
 * time limit. The flag, the server and the thread are separate pieces of state, so a loop that
 * dies by itself leaves the two pointers set until a stop, a reset or a new launch replaces them.
 */
#include "ftp_manager_base.h"

#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "platform/utf8_path.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "host/shortcuts.h"
#include "platform/socket_errors.h"
#include "servers/start_failure.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace fs = std::filesystem;

namespace orvalis {

// Because std::exception is polymorphic, typeid on the reference gives the thrown type, not the
// base. The demangler allocates its result with malloc, hence the free, which also accepts the
// null of a failed call; the raw name is then used. A std::runtime_error is logged under that name
// instead of St13runtime_error.
std::string describe_error_type(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : typeid(e).name();
    std::free(name);
    return out;
}

namespace {

// Gives "?" when the status cannot be read or the path does not exist, so a log line can always be
// written. The mask keeps the permission bits together with setuid, setgid and sticky, at most
// four octal digits: rwxr-xr-x gives "755".
std::string octal_mode(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return "?";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(status.permissions()) & 07777u);
    return buf;
}

// The penalty table as the engine asks it.
class PenaltyPolicy final : public ftp::LoginPolicy {
public:
    explicit PenaltyPolicy(std::shared_ptr<security::LoginPenalties> table) : table_(std::move(table)) {}
    std::chrono::milliseconds refused_for(const std::string& address) override { return table_->remaining(address); }
    std::chrono::milliseconds login_failed(const std::string& address) override { return table_->failed(address); }
    void login_succeeded(const std::string& address) override { table_->succeeded(address); }

private:
    // Shared with the manager, so the table lives as long as a policy uses it. Replacing the
    // manager's login_penalties leaves an existing policy on the earlier table; the next start
    // picks up the new one.
    const std::shared_ptr<security::LoginPenalties> table_;
};

}  // namespace

std::shared_ptr<ftp::LoginPolicy> FtpManagerBase::login_policy() const {
    if (!login_penalties) return nullptr;
    return std::make_shared<PenaltyPolicy>(login_penalties);
}

// The logger name is read from id_, not from the parameter, which has been moved from by then.
// This relies on id_ being declared before log_ in the class. The settings are held by reference
// and must outlive the manager.
FtpManagerBase::FtpManagerBase(SettingsManager& settings, Identity identity)
    : settings_manager(settings), id_(std::move(identity)), log_(get_logger(id_.logger_name)) {}

FtpManagerBase::~FtpManagerBase() {
    // A server still running when the program ends is closed so that its
    // thread, which holds its own reference, can finish.
    if (auto srv = server) srv->close_all();
}

// Checks only that the value is an integer. The range is left to the start methods, which must
// test it before narrowing the port to 16 bits.
std::optional<int> FtpManagerBase::configured_port() const {
    auto port = settings_manager.get_int(id_.section, "port");
    if (!port) return std::nullopt;
    return static_cast<int>(*port);
}

// The bound server is asked first because the configured port may be 0, where the system picks a
// free one. A zero answer or an exception from the server falls back to the configured value.
std::optional<int> FtpManagerBase::get_port() const {
    if (!running.load()) return std::nullopt;
    if (auto srv = server) {
        try {
            std::uint16_t p = srv->port();
            if (p != 0) return p;
        } catch (const std::exception& e) {
            log_->error("Error getting {} server port: {}", id_.display, e.what());
        }
    }
    return configured_port();
}

void FtpManagerBase::set_receipt_listener(ReceiptListener listener) { receipt_listener_ = std::move(listener); }

// report() uses the new sink from its next call on, but the engine's log sink is built from the
// pointer held at the start, so it keeps the earlier one until the next start.
void FtpManagerBase::set_event_sink(std::shared_ptr<activity::EventSink> sink) { event_sink_ = std::move(sink); }

void FtpManagerBase::report(activity::EventDetail detail) const {
    if (event_sink_) event_sink_->report(activity::make_event(id_.server, {}, std::move(detail)));
}

// Returns false so that a start method can report the reason and leave in one statement. Each
// failed start should pass through here once, or the sink receives two events for it.
bool FtpManagerBase::start_failed(std::string reason) const {
    report(activity::ServerStartFailed{std::move(reason)});
    return false;
}

std::string FtpManagerBase::listen_failure(const std::error_code& code, int port) {
    if (platform::is_address_in_use(code)) return start_failure::port_in_use(port);
    if (platform::is_permission_denied(code)) return start_failure::port_needs_privileges(port);
    return start_failure::other();
}

// The flag and the thread can disagree: a loop that returns without an exception ends the thread
// but leaves running set. The thread is tested for null before it is asked.
ServerManager::Observation FtpManagerBase::observe() const {
    Observation o;
    o.claimed_running = running.load();
    o.has_server = server != nullptr;
    o.has_thread = server_thread != nullptr;
    o.thread_alive = o.has_thread && server_thread->is_alive();
    return o;
}

// Forgets the server without closing its connections, saving the run state or reporting a stop;
// stop_server() does those.
void FtpManagerBase::reset() {
    running = false;
    // The server thread object detaches a thread that still runs when its
    // last reference goes, so neither line can block.
    server.reset();
    server_thread.reset();
}

void FtpManagerBase::clear_running() { running = false; }

// An existing folder counts as success. Only a failed creation returns false; a failed change of
// rights is logged and the start goes on.
bool FtpManagerBase::prepare_folder(const std::string& folder, bool fix_permissions) {
    try {
        fs::create_directories(platform::utf8_path(folder));
    } catch (const std::exception& e) {
        log_->error("{} 폴더 생성 실패: {}, 오류: {}", id_.display, folder, e.what());
        return false;
    }
    ensure_shortcut_once(settings_manager, folder, id_.section);
    if (fix_permissions && !(platform::is_readable(platform::utf8_path(folder)) && platform::is_writable(platform::utf8_path(folder)))) {
        log_->warn("폴더 권한 부족: {}", folder);
        // Only the owner's rights are added: making the receive folder
        // writable for every local user would let anyone replace documents.
        std::error_code ec;
        // The add option merges the owner's bits into the present mode, so 0555 becomes 0755 and
        // the rights of group and others stay as they were. The error code form keeps a refusal
        // from throwing.
        fs::permissions(platform::utf8_path(folder), fs::perms::owner_all, fs::perm_options::add, ec);
        if (ec)
            log_->error("폴더 권한 수정 실패: {}", ec.message());
        else
            log_->info("폴더 권한 수정 완료: {}", folder);
    }
    return true;
}

// Expects a server that is already bound, so that a port failure shows up in the start method and
// not on the thread.
void FtpManagerBase::launch(std::shared_ptr<ftp::FTPServer> srv) {
    server = srv;
    // Set before the thread starts, so that a loop failing at once leaves
    // the flag cleared rather than set over a dead thread.
    running.store(true);
    // Copies for the thread, so its log lines do not read the manager's members.
    auto log = log_;
    auto id = id_;
    // The thread keeps its own reference to the server, so dropping the
    // manager's references never ends a running loop.
    server_thread = std::make_shared<FtpServerThread>(id_.thread_name, [this, srv, log, id] {
        log->info("{} {} 서버 스레드 시작", id.square, id.display);
        try {
            srv->serve();
        } catch (const std::exception& e) {
            log->error("{} ❌ {} 서버 스레드 오류: {}", id.square, id.display, e.what());
            log->error("{} ❌ 스레드 오류 타입: {}", id.square, describe_error_type(e));
            // Only a failing loop clears the flag here. In an orderly stop, stop_server() has
            // cleared it before the loop ends.
            running.store(false);
        }
        log->info("{} {} 서버 스레드 종료", id.square, id.display);
    });
}

void FtpManagerBase::record_run_state_at_start() {
    if (!settings_manager.get_bool("general", "save_server_state", true)) {
        log_->info("{} 서버 상태 저장이 비활성화됨", id_.display);
        return;
    }
    // The section is compared by content with a std::string, so exactly one protocol is marked as
    // last running. For the FTPS manager this stores ftp false, ftps true, sftp false.
    for (const char* section : {"ftp", "ftps", "sftp"}) settings_manager.set_setting(section, "last_state", section == id_.section);
    settings_manager.set_setting("general", "autostart", true);
    settings_manager.set_setting("general", "last_active_tab", id_.tab_index);
    const bool saved = settings_manager.save_settings();
    const fs::path file = settings_manager.settings_file();
    log_->info("설정 저장 결과: {}", saved ? "True" : "False");
    log_->info("설정 파일 경로: {}", platform::utf8_text(file));
    // These checks only feed the log. An exception from them is caught here so that it cannot fail
    // a start whose server is already running.
    try {
        std::error_code ec;
        if (fs::exists(file, ec))
            log_->info("설정 파일 권한: {}", octal_mode(file));
        else
            log_->warn("설정 파일이 존재하지 않음");
        const fs::path dir = file.parent_path();
        if (fs::exists(dir, ec)) {
            log_->info("설정 디렉토리 권한: {}", octal_mode(dir));
            log_->info("설정 디렉토리 쓰기 가능: {}", platform::is_writable(dir) ? "True" : "False");
        } else {
            log_->warn("설정 디렉토리가 존재하지 않음");
        }
    } catch (const std::exception& e) {
        log_->error("설정 파일 권한 확인 중 오류: {}", e.what());
    }
    if (saved) {
        log_->info("{} server state saved to settings with autostart enabled (다른 서버 상태 False로 설정)",
                   id_.display);
    } else {
        // A failed save is not passed on to the caller: the server keeps running and only the
        // record for the next program start is missing.
        log_->error("❌ {} 서버 설정 저장 실패! 권한 문제일 가능성 있음", id_.display);
        log_->error("프로세스 ID: {}", platform::process_id());
        log_->error("사용자: {}", platform::user_name());
        std::error_code ec;
        log_->error("작업 디렉토리: {}", platform::utf8_text(fs::current_path(ec)));
    }
}

// Clears the mark of this protocol only. The autostart and tab values written at the start stay as
// they are.
void FtpManagerBase::record_run_state_at_stop() {
    if (!settings_manager.get_bool("general", "save_server_state", true)) return;
    settings_manager.set_setting(id_.section, "last_state", false);
    settings_manager.save_settings();
    log_->info("{} server state saved to settings", id_.display);
}

std::string FtpManagerBase::stopped_line() const { return id_.display + " server stopped successfully"; }

// Returns false without an event when the flag is already clear, which includes a loop that ended
// with an error; the server and thread pointers then stay for reset(). A timeout while closing or
// joining is only logged, and the stop still counts as successful.
bool FtpManagerBase::stop_server() {
    if (!running.load()) {
        log_->warn("{} server not running", id_.display);
        return false;
    }
    log_->info("{} 서버 중지 시작...", id_.display);
    try {
        running.store(false);
        // Closing and joining share one 2 s budget, so that a hook stuck on a
        // slow disk cannot hold the window: the server thread then closes
        // everything once the hook returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        if (auto srv = server) {
            try {
                // A timeout is turned into an exception so that it shares the log line of an
                // engine error. The inner catch lets the stop continue with the thread.
                if (!srv->close_all_for(std::chrono::milliseconds(2000)))
                    throw std::runtime_error("the server thread is still busy; its connections close when it is free");
                log_->info("모든 {} 연결 종료됨", id_.display);
            } catch (const std::exception& e) {
                log_->error("{} 연결 종료 중 오류: {}", id_.display, e.what());
            }
            server.reset();
        }
        if (auto thread = server_thread; thread && thread->is_alive()) {
            // What closing has left of the budget: after 1500 ms the join may take 500 ms, and
            // after 2000 ms or more it gets 0, which merely checks whether the thread has ended.
            const auto left = std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()));
            if (thread->join_for(left))
                log_->info("{} 서버 스레드 정상 종료", id_.display);
            else
                log_->warn("{} 서버 스레드가 2초 내에 종료되지 않았습니다", id_.display);
        }
        // The local copy above is out of scope by now. Releasing the thread object joins a thread
        // that has ended and detaches one that still runs.
        server_thread.reset();
        // Comes on top of the 2 s budget and holds the calling thread, so stopping a busy server
        // takes about 2.5 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        record_run_state_at_stop();
        log_->info("{}", stopped_line());
        report(activity::ServerStopped{});
        return true;
    } catch (const std::exception& e) {
        log_->error("Error stopping {} server: {}", id_.display, e.what());
        // Clears everything even after an error, since a flag left set would make the next start
        // refuse as already running.
        running.store(false);
        server.reset();
        server_thread.reset();
        return false;
    }
}

}  // namespace orvalis

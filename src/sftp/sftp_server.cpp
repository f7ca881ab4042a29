#include "sftp/sftp_server.h"

#include "config/settings_manager.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "security/login_penalties.h"
#include "sftp/accept_thread.h"
#include "servers/start_failure.h"
#include "sftp/client_slots.h"
#include "sftp/host_key.h"
#include "sftp/listening_socket.h"
#include "sftp/sftp_console_log.h"
#include "host/network_utils.h"
#include "host/shortcuts.h"

#include <libssh/libssh.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvalis {

using sftp::console_log;
using sftp::sftp_logger;

namespace {

const std::string kRule(50, '=');
constexpr int kBacklog = 5;
constexpr int kTabIndex = 2;

// Process-wide set-up, once, before any client thread runs: libssh, and the
// allocator, so that the buffers of ended sessions (the input window alone is
// 4 MiB per session) go back to the system instead of staying with the process.
void init_process_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        ssh_init();
        platform::tune_allocator_for_sessions();
    });
}

std::string bool_text(bool b) { return b ? "True" : "False"; }

}  // namespace

SFTPServerManager::SFTPServerManager(SettingsManager& settings, SFTPServerOptions opts)
    : settings_manager(settings),
      shortcut_hook([](SettingsManager& store, const std::string& folder, const std::string& scope) {
          return ensure_shortcut_once(store, folder, scope);
      }),
      local_ip_provider([](bool use_cache) { return get_local_ip(use_cache); }),
      options(std::move(opts)) {}

SFTPServerManager::~SFTPServerManager() {
    // The accept loop reads this object; let it end first. Client threads
    // share nothing with the manager and keep serving their clients.
    running = false;
    if (auto socket = server_socket.load()) socket->close();
    if (accept_thread_) accept_thread_->join_for(std::chrono::hours(1));
}

std::string SFTPServerManager::key_fingerprint() const {
    const std::filesystem::path key_file =
        options.host_key_file.empty() ? default_host_key_file() : options.host_key_file;
    std::error_code ec;
    if (!std::filesystem::exists(key_file, ec)) return {};
    return sftp::host_key_file_fingerprint(key_file);
}

std::filesystem::path SFTPServerManager::default_host_key_file() {
    return platform::roaming_appdata_dir() / "OrvalisScanUtility" / "sftp_host_key.pem";
}

bool SFTPServerManager::is_running() const { return running; }

std::optional<int> SFTPServerManager::get_port() const {
    if (!running) return std::nullopt;
    if (auto socket = server_socket.load()) {
        std::string error;
        if (auto port = socket->local_port(error)) return *port;
        sftp_logger()->error("Error getting SFTP server port: {}", error);
    }
    auto configured = settings_manager.get_int("sftp", "port");
    if (!configured) return std::nullopt;
    return static_cast<int>(*configured);
}

void SFTPServerManager::set_receipt_listener(ReceiptListener listener) { receipt_listener_ = std::move(listener); }

void SFTPServerManager::set_event_sink(std::shared_ptr<activity::EventSink> sink) { event_sink_ = std::move(sink); }

void SFTPServerManager::report(activity::EventDetail detail) const {
    if (event_sink_) event_sink_->report(activity::make_event(activity::ServerType::sftp, {}, std::move(detail)));
}

ServerManager::Observation SFTPServerManager::observe() const {
    Observation o;
    o.claimed_running = running.load();
    o.has_server = server_socket.load() != nullptr;
    o.has_thread = server_thread != nullptr;
    try {
        o.thread_alive = o.has_thread && server_thread->is_alive();
    } catch (...) {
        o.thread_alive = false;
    }
    return o;
}

void SFTPServerManager::reset() {
    running = false;
    // The manager keeps its own reference to the accept thread and waits
    // for it when it is destroyed; dropping these never blocks.
    server_socket.store(nullptr);
    server_thread.reset();
}

void SFTPServerManager::clear_running() { running = false; }

bool SFTPServerManager::start_server() {
    console_log(kRule);
    console_log("SFTP 서버 시작");
    console_log(kRule);

    if (running) {
        sftp_logger()->warn("SFTP server already running");
        return false;
    }

    const bool enabled = settings_manager.get_bool("sftp", "enabled");
    const std::optional<long long> port = settings_manager.get_int("sftp", "port");
    const std::string folder = settings_manager.get_string("sftp", "folder");
    const std::string username = settings_manager.get_string("sftp", "username");
    const std::string port_text = port ? std::to_string(*port) : settings_manager.get_setting("sftp", "port").dump();

    console_log("설정 정보:");
    console_log("  - 포트: " + port_text);
    console_log("  - 폴더: " + folder);
    console_log("  - 사용자명: " + username);
    console_log("  - 활성화: " + bool_text(enabled));
    console_log("");

    if (!enabled) {
        console_log("SFTP 서버가 비활성화되어 있습니다.");
        report(activity::ServerStartFailed{start_failure::other()});
        return false;
    }
    if (folder.empty()) {
        sftp_logger()->error("오류: SFTP 폴더가 지정되지 않았습니다.");
        report(activity::ServerStartFailed{start_failure::no_folder()});
        return false;
    }
    try {
        std::filesystem::create_directories(platform::utf8_path(folder));
    } catch (const std::exception& e) {
        sftp_logger()->error("오류: 폴더 생성 실패 - {}", e.what());
        report(activity::ServerStartFailed{start_failure::folder_not_made(folder)});
        return false;
    }
    console_log("폴더 확인: " + folder);
    try {
        if (shortcut_hook) shortcut_hook(settings_manager, folder, "sftp");
    } catch (const std::exception& e) {
        sftp_logger()->error("ensure_shortcut_once error: {}", e.what());
    }

    init_process_once();
    console_log("호스트 키 준비 중...");
    _generate_host_key();

    std::shared_ptr<sftp::ListeningSocket> socket;
    try {
        if (!host_key) throw std::runtime_error("no host key");
        console_log("서버 소켓 생성 중 (포트 " + port_text + ")...");
        if (!port || *port < 0 || *port > 65535) throw std::runtime_error("invalid port " + port_text);
        socket = std::make_shared<sftp::ListeningSocket>();
        std::string error;
        if (!socket->open(options.bind_address, static_cast<std::uint16_t>(*port), kBacklog, error))
            throw std::runtime_error(error);
        server_socket.store(socket);

        // The accept loop runs only while the flag is set: set it first.
        running = true;
        accept_thread_ = std::make_shared<sftp::AcceptThread>(
            [this, key = host_key, socket, receipts = receipt_listener_, events = event_sink_] {
                _server_loop(key, socket, receipts, events);
            });
        server_thread = accept_thread_;

        std::string bound_error;
        const auto bound = socket->local_port(bound_error);
        const std::string address = local_ip_provider ? local_ip_provider(true) : std::string(kUnknownAddress);
        console_log("");
        console_log("★★★ SFTP 서버 시작 완료 ★★★");
        console_log("접속 주소: " + address + ":" + (bound ? std::to_string(*bound) : port_text));
        console_log("사용자명: " + username);
        console_log("저장 폴더: " + folder);
        console_log(kRule);
        console_log("");

        std::this_thread::sleep_for(options.settle_time);
        console_log("SFTP 서버 초기화 대기 완료");

        record_state_at_start();
        report(activity::ServerStarted{bound ? static_cast<int>(*bound) : static_cast<int>(*port)});
        return true;
    } catch (const std::exception& e) {
        console_log(std::string("오류: SFTP 서버 시작 실패 - ") + e.what());
        sftp_logger()->error("SFTP server start failed: {}", e.what());
        running = false;
        // A listener that was opened is closed again, so a failed start
        // leaves nothing bound.
        if (socket) socket->close();
        report(activity::ServerStartFailed{start_failure::other()});
        return false;
    }
}

bool SFTPServerManager::stop_server() {
    console_log("");
    console_log(kRule);
    console_log("SFTP 서버 중지");
    console_log(kRule);
    if (!running) {
        sftp_logger()->warn("SFTP server not running");
        return false;
    }
    try {
        running = false;
        if (auto socket = server_socket.load()) socket->close();
        console_log("서버 소켓 닫기 완료");
        if (auto thread = server_thread) thread->join_for(std::chrono::seconds(2));
        console_log("서버 스레드 종료 완료");
        console_log("★★★ SFTP 서버 중지 완료 ★★★");
        console_log(kRule);
        record_state_at_stop();
        report(activity::ServerStopped{});
        return true;
    } catch (const std::exception& e) {
        console_log(std::string("오류: 서버 중지 실패 - ") + e.what());
        return false;
    }
}

void SFTPServerManager::_generate_host_key() {
    try {
        const std::filesystem::path key_file =
            options.host_key_file.empty() ? default_host_key_file() : options.host_key_file;
        std::filesystem::create_directories(key_file.parent_path());
        if (std::filesystem::exists(key_file)) {
            console_log("기존 호스트 키 로드 중...");
            std::string error;
            if (auto key = sftp::HostKey::load_file(key_file, error)) {
                host_key = std::move(key);
                return;
            }
            sftp_logger()->warn("Failed to load host key, generating new one: {}", error);
            std::error_code ec;
            std::filesystem::remove(key_file, ec);
        }
        _generate_new_key(key_file);
    } catch (const std::exception& e) {
        sftp_logger()->error("Failed to generate/load host key: {}", e.what());
        console_log("임시 호스트 키 사용");
        std::string error;
        host_key = sftp::HostKey::generate(error);
        if (!host_key) sftp_logger()->error("Failed to generate/load host key: {}", error);
    }
}

void SFTPServerManager::_generate_new_key(const std::filesystem::path& key_file) {
    console_log("새 호스트 키 생성 중...");
    std::string error;
    auto key = sftp::HostKey::generate(error);
    if (!key) throw std::runtime_error(error);
    host_key = key;
    if (!key->save_file(key_file, error)) {
        sftp_logger()->warn("Could not save host key to file: {}", error);
        return;
    }
    console_log("호스트 키 저장 완료");
}

namespace {

// Live client connections, in total and per address (see ClientSlots).
constexpr std::size_t kMaxClients = 20;
constexpr std::size_t kMaxClientsPerAddress = 8;

std::string address_of(const std::string& peer) { return sftp::peer_address(peer); }

}  // namespace

void SFTPServerManager::_server_loop(std::shared_ptr<const sftp::HostKey> key,
                                     std::shared_ptr<sftp::ListeningSocket> socket, ReceiptListener receipts,
                                     std::shared_ptr<activity::EventSink> events) {
    console_log("서버 루프 시작");
    auto report = [&events](const std::string& address, activity::EventDetail detail) {
        if (events) events->report(activity::make_event(activity::ServerType::sftp, address, std::move(detail)));
    };
    SettingsManager& settings = settings_manager;
    auto slots = std::make_shared<sftp::ClientSlots>(kMaxClients, kMaxClientsPerAddress);
    // A loop whose socket is no longer the manager's ends even when a newer
    // start has set the flag again: after the tray's repair forgets a server
    // and the user starts a new one, the old loop must not go on accepting.
    auto current = [&] { return running && server_socket.load() == socket; };
    while (current()) {
        auto accepted = socket->accept_for(options.accept_timeout);
        using Status = sftp::ListeningSocket::Accepted::Status;
        if (accepted.status == Status::timeout) continue;
        if (accepted.status == Status::accepted) {
            sftp::ClientConnection connection{accepted.native_handle, accepted.peer};
            auto admission = slots->take(address_of(accepted.peer), accepted.peer);
            if (!admission.slot) {
                sftp_logger()->warn("SFTP 연결 수 제한 초과, 연결 거부: {}", accepted.peer);
                const bool total = admission.refused == sftp::ClientSlots::Admission::Refusal::total;
                report(address_of(accepted.peer),
                       activity::TooManyConnections{
                           total ? activity::ConnectionLimit::total : activity::ConnectionLimit::per_address,
                           static_cast<unsigned>(total ? kMaxClients : kMaxClientsPerAddress)});
                sftp::close_native_socket(connection.socket);
                continue;
            }
            if (!admission.dropped_peer.empty())
                sftp_logger()->info("SFTP server full ({} connections): closing {}, not logged in, to make room for {}",
                                    kMaxClients, admission.dropped_peer, accepted.peer);
            if (!admission.dropped_peer.empty())
                report(address_of(admission.dropped_peer),
                       activity::TooManyConnections{activity::ConnectionLimit::total,
                                                    static_cast<unsigned>(kMaxClients)});
            try {
                // One thread per client; it shares only the settings store
                // (which lives for the whole run), its place and the penalty
                // table with the rest. The place goes back when the thread ends.
                std::thread([connection, key, &settings, transport = options.transport, hook = shortcut_hook, receipts,
                             place = std::move(admission.slot), penalties = options.login_penalties, events] {
                    sftp::handle_client(connection, key, settings, transport, hook, receipts, *place, penalties,
                                        events);
                }).detach();
            } catch (const std::exception& e) {
                sftp_logger()->error("Error handling SFTP client: {}", log_safe(e.what()));
                sftp::close_native_socket(connection.socket);
            }
            continue;
        }
        // A failed accept on a socket that is still open (out of descriptors
        // or memory, a connection aborted before it was taken) passes; only a
        // closed socket ends the loop, so the server never stops accepting
        // while it reports that it runs.
        if (accepted.status == Status::error && current() && socket->is_open()) {
            const std::string error = accepted.error.empty() ? std::string("accept failed") : accepted.error;
            sftp_logger()->error("Error in SFTP server loop: {}", error);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        // The socket was closed or failed. A stop clears the flag before it
        // closes the socket, so only an unexpected failure is logged.
        if (current()) {
            const std::string error = accepted.error.empty() ? std::string("listening socket closed") : accepted.error;
            sftp_logger()->error("Error in SFTP server loop: {}", error);
            console_log("서버 루프 오류: " + error);
        }
        break;
    }
}

void SFTPServerManager::record_state_at_start() {
    if (!settings_manager.get_bool("general", "save_server_state", true)) {
        console_log("SFTP 서버 상태 저장이 비활성화됨");
        return;
    }
    settings_manager.set_setting("sftp", "last_state", true);
    settings_manager.set_setting("ftp", "last_state", false);
    settings_manager.set_setting("ftps", "last_state", false);
    settings_manager.set_setting("general", "autostart", true);
    settings_manager.set_setting("general", "last_active_tab", kTabIndex);
    const bool saved = settings_manager.save_settings();
    console_log("설정 저장 결과: " + bool_text(saved) + ", 파일: " + platform::utf8_text(settings_manager.settings_file()));
    if (saved)
        console_log("SFTP server state saved to settings with autostart enabled (다른 서버 상태 False로 설정)");
    else
        sftp_logger()->error("SFTP 서버 설정 저장 실패!");
}

void SFTPServerManager::record_state_at_stop() {
    if (!settings_manager.get_bool("general", "save_server_state", true)) return;
    settings_manager.set_setting("sftp", "last_state", false);
    if (settings_manager.save_settings())
        console_log("SFTP server state saved to settings");
    else
        sftp_logger()->error("SFTP 서버 설정 저장 실패!");
}

}  // namespace orvalis

#pragma once

// One control connection and everything it owns: the handler, the session's
// file system, the data connection and the transfer in progress. Lives on
// the server thread only; the coroutines that serve it each hold a
// shared_ptr to it.
//
// Its functions are defined by seam: connection.cpp (its life, replies, the
// command loop, time limits), data_connection.cpp (passive and active data
// connections), transfer.cpp (the data phase of transfers, handshakes on a
// data loop), commands.cpp (the command table and its gate) and the
// commands in commands_session.cpp, commands_listing.cpp,
// commands_transfer.cpp, commands_files.cpp and commands_tls.cpp.

#include "../filesystem.h"
#include "../handler.h"
#include "../handler_config.h"
#include "../listing.h"
#include "platform/file_io.h"
#include "security.h"
#include "server_impl.h"
#include "transfer.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::ftp {

struct CommandLine;

namespace detail {

struct CommandSpec;

}  // namespace detail

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(FTPServer::Impl& server, detail::tcp::socket socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Immediate close of every socket and timer (close_all, fatal errors).
    void hard_close();
    // Gives the connection's place to a newcomer (the server is full and
    // this one has not logged in): 421, then the end of the session.
    void drop_for_room();

    // --- replies (single write queue) ---
    void reply(int code, std::string_view text);
    // The same, sent only after `hold` (see HandlerConfig::passive_reply_hold).
    void reply_held(int code, std::string_view text, std::chrono::microseconds hold);
    // "code-first", " line" ..., "code last".
    void reply_multi(int code, std::string_view first, const std::vector<std::string>& lines, std::string_view last);
    asio::awaitable<void> flush();

    // --- the command gate and the commands ---
    void dispatch(const std::string& verb, const std::string& arg);
    // Maps an FTP path and applies the confinement check and the permission
    // letter `perm` (0: none). Replies 550 and returns nothing when refused.
    std::optional<std::string> resolve_path(const std::string& ftp_path, char perm);

    // False (554 sent, marker reset) when the REST marker lies past the end
    // of `path` (0 bytes for a missing file).
    bool rest_within(const std::string& path);
    void default_STOR(const std::string& path, const std::string& mode);
    void default_RETR(const std::string& path);
    void default_CWD(const std::string& path);
    void default_LIST(const std::string& path);
    void default_NLST(const std::string& path);
    void default_MLSD(const std::string& path);
    void default_PASV(const std::string& arg, bool extended);
    void default_MKD(const std::string& path);
    void default_RMD(const std::string& path);
    void default_DELE(const std::string& path);
    void default_RNFR(const std::string& path);
    void default_RNTO(const std::string& path);

    // Command table entries (arg: the command's argument; path: the mapped
    // local path when the table entry takes one).
    void cmd_USER(const std::string& arg, const std::string& path);
    void cmd_PASS(const std::string& arg, const std::string& path);
    void cmd_QUIT(const std::string& arg, const std::string& path);
    void cmd_NOOP(const std::string& arg, const std::string& path);
    void cmd_SYST(const std::string& arg, const std::string& path);
    void cmd_FEAT(const std::string& arg, const std::string& path);
    void cmd_OPTS(const std::string& arg, const std::string& path);
    void cmd_HELP(const std::string& arg, const std::string& path);
    void cmd_STAT(const std::string& arg, const std::string& path);
    void cmd_TYPE(const std::string& arg, const std::string& path);
    void cmd_MODE(const std::string& arg, const std::string& path);
    void cmd_STRU(const std::string& arg, const std::string& path);
    void cmd_ALLO(const std::string& arg, const std::string& path);
    void cmd_PORT(const std::string& arg, const std::string& path);
    void cmd_EPRT(const std::string& arg, const std::string& path);
    void cmd_PASV(const std::string& arg, const std::string& path);
    void cmd_EPSV(const std::string& arg, const std::string& path);
    void cmd_LIST(const std::string& arg, const std::string& path);
    void cmd_NLST(const std::string& arg, const std::string& path);
    void cmd_MLSD(const std::string& arg, const std::string& path);
    void cmd_MLST(const std::string& arg, const std::string& path);
    void cmd_RETR(const std::string& arg, const std::string& path);
    void cmd_STOR(const std::string& arg, const std::string& path);
    void cmd_STOU(const std::string& arg, const std::string& path);
    void cmd_APPE(const std::string& arg, const std::string& path);
    void cmd_REST(const std::string& arg, const std::string& path);
    void cmd_ABOR(const std::string& arg, const std::string& path);
    void cmd_DELE(const std::string& arg, const std::string& path);
    void cmd_RNFR(const std::string& arg, const std::string& path);
    void cmd_RNTO(const std::string& arg, const std::string& path);
    void cmd_MKD(const std::string& arg, const std::string& path);
    void cmd_RMD(const std::string& arg, const std::string& path);
    void cmd_CWD(const std::string& arg, const std::string& path);
    void cmd_CDUP(const std::string& arg, const std::string& path);
    void cmd_PWD(const std::string& arg, const std::string& path);
    void cmd_SIZE(const std::string& arg, const std::string& path);
    void cmd_MDTM(const std::string& arg, const std::string& path);
    void cmd_MFMT(const std::string& arg, const std::string& path);
    void cmd_SITE(const std::string& arg, const std::string& path);
    void cmd_AUTH(const std::string& arg, const std::string& path);
    void cmd_PBSZ(const std::string& arg, const std::string& path);
    void cmd_PROT(const std::string& arg, const std::string& path);
    void cmd_CCC(const std::string& arg, const std::string& path);

    // --- what the TLS layer needs ---
    asio::any_io_executor executor() { return executor_; }
    void request_control_upgrade() { after_ = After::start_tls; }
    void set_security(std::unique_ptr<detail::SecurityLayer> layer) { security_ = std::move(layer); }
    // Data connections whose setup (PASV/PORT) predates a protection change are dropped.
    void reset_data_setup();

    // An event of this session (its client filled in) and its report to the
    // log sink, beside the log line that says the same.
    SessionEvent session_event(SessionEvent::Kind kind) const;
    void report(const SessionEvent& event) const { log_->event(event); }
    // `local`, a path under the home folder, relative to it with '/' between its parts.
    std::string home_relative(const std::string& local) const;

    FTPServer::Impl& server_;
    std::shared_ptr<const HandlerConfig> config_;
    detail::LogPtr log_;
    asio::any_io_executor executor_;
    // Shared: during a TLS handshake on a data loop, a close posted there holds it too.
    std::shared_ptr<detail::Channel> control_;
    std::unique_ptr<detail::SecurityLayer> security_;
    std::unique_ptr<FTPHandler> handler_;
    std::unique_ptr<AbstractedFS> fs_;

    asio::ip::address remote_addr_;
    asio::ip::address local_addr_;
    std::string remote_ip_;
    std::string local_ip_;
    std::uint16_t remote_port_ = 0;
    std::uint16_t local_port_ = 0;
    bool registered_ = false;
    std::uint64_t serial_ = 0;  // order of arrival among the server's connections

    std::string username_;
    bool authenticated_ = false;
    int failed_logins_ = 0;
    // Text of the 530 that answers the failed login (empty: the usual one).
    std::string login_failure_text_;
    // The refusal of USER/PASS before TLS was reported (once a session).
    bool tls_refusal_reported_ = false;

    // Input: bytes read from the control connection, and the discard state
    // of a line that grew beyond the limit.
    std::string inbuf_;
    bool discarding_ = false;
    std::array<char, 4096> readbuf_{};

    std::deque<std::string> outq_;
    std::size_t outq_bytes_ = 0;  // bytes in outq_
    bool writing_ = false;
    std::chrono::microseconds hold_{0};
    asio::steady_timer flushed_;
    asio::steady_timer output_room_;

    bool connected_ = false;  // greeting sent: on_disconnect is due
    bool closing_ = false;    // end after the queued replies
    bool closed_ = false;     // sockets closed
    asio::steady_timer watchdog_;
    detail::Clock::time_point last_command_;
    detail::Clock::time_point greeted_at_;
    // When the first byte of the command line still incomplete arrived.
    std::optional<detail::Clock::time_point> partial_since_;

    // Command state.
    std::string rnfr_;
    std::uint64_t rest_ = 0;
    bool ascii_ = true;
    bool epsv_all_ = false;
    std::string current_verb_;

    // What the session loop does after the current command.
    enum class After { none, close, failed_login, start_tls, transfer };
    After after_ = After::none;
    std::optional<detail::TransferJob> pending_job_;

    // Data connection set-up.
    enum class DataSetup { none, passive_waiting, passive_ready, passive_failed, active };
    DataSetup setup_ = DataSetup::none;
    std::shared_ptr<detail::tcp::acceptor> pasv_;
    bool pasv_accepting_ = false;  // accept_passive() runs for pasv_
    unsigned pasv_generation_ = 0;
    detail::Clock::time_point pasv_opened_;
    std::shared_ptr<detail::Channel> data_;
    detail::tcp::endpoint active_endpoint_;
    asio::steady_timer data_ready_;

    // The transfer in progress.
    bool transfer_active_ = false;
    bool abort_requested_ = false;
    std::atomic<bool> data_timed_out_{false};
    detail::TransferJob::Kind transfer_kind_ = detail::TransferJob::Kind::listing;
    std::string transfer_path_;
    // Written by the transfer (possibly on a data loop), read by STAT and
    // the watchdog on the server thread.
    std::atomic<std::uint64_t> transferred_{0};
    std::atomic<detail::Clock::time_point> data_activity_{};
    // When the first byte of the upload in progress arrived (unset: none yet).
    std::atomic<detail::Clock::time_point> first_byte_{};
    // The wait for the data connection ran out of time (acquire_data_channel).
    bool data_wait_expired_ = false;
    // The data connection of the transfer in progress and the executor it
    // runs on. While `active_on_data_loop_` the socket belongs to that data
    // loop, and close_active_data() (server thread) only posts a close there.
    std::shared_ptr<detail::Channel> active_data_;
    bool active_on_data_loop_ = false;
    asio::any_io_executor active_data_executor_;
    void close_active_data();
    // Runs `handshake`, the TLS handshake of `channel` (control or data
    // connection, nothing pending on it), and returns its result. While other
    // sessions are open it runs on a data loop, so that the server thread
    // serves them meanwhile: the loop owns the socket until the handshake has
    // ended, hard_close() only posts a close there, and replies wait in the
    // queue. The channel comes back to the server thread unless it was closed.
    asio::awaitable<bool> run_handshake(std::shared_ptr<detail::Channel> channel,
                                        std::function<asio::awaitable<bool>()> handshake);
    struct Handshake {
        std::shared_ptr<detail::Channel> channel;
        asio::any_io_executor executor;  // where it runs
        bool close_posted = false;       // hard_close() posted a close to `executor`
    };
    // Handshakes in progress (a new PASV may start one before the last ended).
    std::vector<Handshake> handshakes_;
    // The channel's handshake runs on another thread right now.
    bool away(const detail::Channel* channel) const;
    asio::steady_timer transfer_done_;
    // The session's transfer buffer, made at its first use (plain uploads
    // on Linux never need one) and not filled in: every byte is written
    // before it is read.
    std::unique_ptr<char[]> buffer_;
    char* transfer_buffer();
    // Moves plain uploads from the socket into the file; made at the first
    // one, null where the system has no such path.
    std::unique_ptr<platform::SocketToFile> splicer_;
    bool splicer_tried_ = false;

private:
    // The session: greet(), then one command line after another (admit(),
    // handle_line(), after_command()) until the end, then end_session().
    asio::awaitable<void> run(std::shared_ptr<Connection> self);
    // Makes the handler, lets the security layer go first (implicit TLS),
    // greets the client and starts the watchdog; false when the session
    // ends before its greeting (refused by the handler, or closed).
    asio::awaitable<bool> greet(std::shared_ptr<Connection> self);
    // Whether a parsed line is a command to run; answers those that are
    // not (and ends the session for an HTTP request). The argument comes
    // back decoded to UTF-8, except PASS's.
    bool admit(CommandLine& parsed);
    // What the session does after a command (After): close, answer a failed
    // login, begin TLS on the control connection, or start the transfer.
    asio::awaitable<void> after_command(std::shared_ptr<Connection> self);
    asio::awaitable<void> answer_failed_login();
    asio::awaitable<void> begin_tls();
    void start_pending_transfer(std::shared_ptr<Connection> self);
    // The replies out, the orderly end of the control connection, the
    // transfer's end awaited, then on_disconnect.
    asio::awaitable<void> end_session();
    asio::awaitable<void> write_loop(std::shared_ptr<Connection> self);
    asio::awaitable<void> watchdog(std::shared_ptr<Connection> self);
    // Starts accepting on the passive port: from the transfer command on,
    // until then the client's connection waits in the port's queue.
    void start_passive_accept();
    asio::awaitable<void> accept_passive(std::shared_ptr<Connection> self,
                                         std::shared_ptr<detail::tcp::acceptor> acceptor, unsigned generation);
    asio::awaitable<void> transfer_body(detail::Channel* ch, detail::TransferJob* job, detail::TransferOutcome* out,
                                        std::uint64_t budget);
    asio::awaitable<void> transfer_on_data_loop(std::shared_ptr<detail::Channel> channel, detail::TransferJob* job,
                                                detail::TransferOutcome* out);
    asio::awaitable<void> run_transfer(std::shared_ptr<Connection> self, detail::TransferJob job);
    // The steps of run_transfer(): the state of the new transfer; the data
    // moved (on the server thread, past kInlineTransferBytes on a data loop)
    // and the data connection closed by its owner; the file closed (a failed
    // close fails an upload); the outcome answered, logged and told to the
    // hooks; the state cleared for the next command.
    void enter_transfer(const detail::TransferJob& job);
    asio::awaitable<void> move_data(std::shared_ptr<detail::Channel> channel, detail::TransferJob& job,
                                    detail::TransferOutcome& out);
    void close_file(detail::TransferJob& job, detail::TransferOutcome& out);
    void report_complete(const detail::TransferJob& job, const std::string& complete_text);
    void report_incomplete(detail::TransferJob& job, const detail::TransferOutcome& out, bool data_opened,
                           bool aborted);
    void leave_transfer();
    asio::awaitable<std::optional<std::string>> read_line();
    asio::awaitable<void> wait_transfer_end();
    // Waits while more than max_unsent_replies wait for a client that does
    // not read; false when they are still there after the idle timeout.
    asio::awaitable<bool> wait_output_room();
    // 421 with `text`, then the end of the session (from the watchdog).
    asio::awaitable<void> time_out(std::string_view what, std::string_view text);
    // 421 with `text`; the reply gets a few seconds to leave, then the session ends.
    asio::awaitable<void> close_with_421(std::string text);
    asio::awaitable<std::shared_ptr<detail::Channel>> acquire_data_channel();
    // Renames a complete new upload from its temporary file to its name;
    // a failure turns `out` into a 451. `complete_text` is the 226's text.
    asio::awaitable<void> place_upload(detail::TransferJob& job, detail::TransferOutcome& out,
                                       std::string& complete_text);
    asio::awaitable<void> send_file(detail::Channel& ch, platform::File& file, detail::TransferOutcome& out,
                                    std::uint64_t budget);
    asio::awaitable<void> send_text(detail::Channel& ch, const std::string& text, detail::TransferOutcome& out);
    asio::awaitable<void> receive_file(detail::Channel& ch, platform::File& file, detail::TransferOutcome& out,
                                       std::uint64_t budget);
    asio::awaitable<void> receive_spliced(detail::Channel& ch, platform::File& file, detail::TransferOutcome& out,
                                          std::uint64_t budget);
    asio::awaitable<detail::IoResult> fill(detail::Channel& ch, char* buffer, std::size_t capacity);

    void handle_line(const std::string& verb, const std::string& arg);
    void start_transfer(detail::TransferJob job, std::string_view opening_text);
    bool has_data_setup() const { return setup_ != DataSetup::none; }
    void send_raw(std::string data);
    std::string build_listing(const std::string& path, int style, bool& ok);
    std::string passive_address() const;
public:
    // Runs a handler hook; an exception from it is logged, never propagated.
    template <class F>
    void call_hook(const char* name, F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            log_->error("Error in {} of {}:{}: {}", name, remote_ip_, remote_port_, log_safe(e.what()));
        }
    }
};

}  // namespace orvalis::ftp

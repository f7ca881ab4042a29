// The transfers of a session: the data phase of STOR, RETR, APPE and the
// listings, on the server thread and then on a data loop; the end of an
// upload (its name); and the TLS handshakes that run on a data loop.

#include "detail/connection.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

namespace orvalis::ftp {

using detail::Clock;
using detail::IoResult;
using detail::tcp;
using detail::use_nothrow;

namespace {

// Bytes a transfer moves on the server thread before it goes to a data loop.
// 256 KiB holds a typical single-page scan; more kept eight parallel TLS
// uploads queued on the server thread for longer than their hand-over costs.
constexpr std::uint64_t kInlineTransferBytes = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Transfers

void Connection::start_transfer(detail::TransferJob job, std::string_view opening_text) {
    reply(150, opening_text);
    pending_job_ = std::move(job);
    after_ = After::transfer;
}

asio::awaitable<IoResult> Connection::fill(detail::Channel& ch, char* buffer, std::size_t capacity) {
    // Reads until the buffer is full, or until the connection has nothing
    // more at hand: what came is then written while the client sends the
    // rest, so the end of a file does not wait for a large write after the
    // client has finished.
    std::size_t n = 0;
    while (n < capacity) {
        const auto rest = asio::buffer(buffer + n, capacity - n);
        auto r = n == 0 ? co_await ch.read_some(rest) : ch.read_at_hand(rest);
        if (r.ec == asio::error::would_block) {
            break;
        }
        if (r.bytes > 0) {
            n += r.bytes;
            if (transferred_.fetch_add(r.bytes) == 0) {
                first_byte_ = Clock::now();
            }
            data_activity_ = Clock::now();
        }
        if (r.ec) {
            co_return IoResult{r.ec, n};
        }
    }
    co_return IoResult{{}, n};
}

asio::awaitable<void> Connection::receive_file(detail::Channel& ch, platform::File& file,
                                               detail::TransferOutcome& out, std::uint64_t budget) {
    // The bytes just read are written from the same thread while they are
    // still in its core's cache. A nonzero `budget` ends the call, with
    // `unfinished` set, once that many bytes have arrived.
    if (!ch.secure()) {
        if (!splicer_tried_) {
            splicer_tried_ = true;
            splicer_ = platform::SocketToFile::create();
        }
        if (splicer_) {
            co_await receive_spliced(ch, file, out, budget);
            co_return;
        }
    }
    const std::size_t capacity = config_->transfer_buffer_size;
    char* const buffer = transfer_buffer();
    std::error_code write_ec;
    IoResult r;
    for (;;) {
        r = co_await fill(ch, buffer, capacity);
        if (r.bytes > 0) {
            write_ec = file.write_all(buffer, r.bytes);
            if (write_ec) {
                break;
            }
        }
        if (r.ec) {
            break;
        }
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
    }
    if (write_ec) {
        out = {false, 451, "Error writing file: " + write_ec.message() + "."};
        out.out_of_space = platform::is_out_of_space(write_ec);
        co_return;
    }
    // A plain connection ends with EOF; a TLS one with the client's
    // close_notify (EOF too). Anything else (reset, TLS truncation, ABOR,
    // timeout) leaves an incomplete file.
    if (r.ec == asio::error::eof) {
        out.complete = true;
    } else if (data_timed_out_) {
        out = {false, 426, "Data connection timed out; transfer aborted."};
    }
}

asio::awaitable<void> Connection::receive_spliced(detail::Channel& ch, platform::File& file,
                                                  detail::TransferOutcome& out, std::uint64_t budget) {
    // A plain upload's bytes go from the socket to the file inside the
    // kernel: one copy fewer than reading them into the buffer and writing
    // them out again.
    auto& socket = ch.socket();
    detail::make_non_blocking(socket);
    const int fd = static_cast<int>(socket.native_handle());
    for (;;) {
        const auto r = splicer_->move(fd, file);
        if (r.bytes > 0) {
            if (transferred_.fetch_add(r.bytes) == 0) {
                first_byte_ = Clock::now();
            }
            data_activity_ = Clock::now();
        }
        if (r.file_ec) {
            out = {false, 451, "Error writing file: " + r.file_ec.message() + "."};
            out.out_of_space = platform::is_out_of_space(r.file_ec);
            // What the file did not take may still sit in the pipe: the next
            // upload gets a new one rather than those bytes.
            splicer_.reset();
            splicer_tried_ = false;
            co_return;
        }
        if (r.socket_eof) {
            out.complete = true;
            co_return;
        }
        if (r.socket_ec == std::errc::operation_would_block) {
            auto [wec] = co_await socket.async_wait(tcp::socket::wait_read, use_nothrow);
            if (wec) {
                break;  // closed under us: ABOR, timeout, stop
            }
            continue;
        }
        if (r.socket_ec) {
            break;  // reset: an incomplete upload
        }
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
    }
    if (data_timed_out_) {
        out = {false, 426, "Data connection timed out; transfer aborted."};
    }
}

asio::awaitable<void> Connection::send_file(detail::Channel& ch, platform::File& file, detail::TransferOutcome& out,
                                            std::uint64_t budget) {
    const std::size_t capacity = config_->transfer_buffer_size;
    char* const buffer = transfer_buffer();
    for (;;) {
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
        std::error_code ec;
        const std::size_t n = file.read(buffer, capacity, ec);
        if (ec) {
            out = {false, 451, "Error reading file: " + ec.message() + "."};
            co_return;
        }
        if (n == 0) {
            out.complete = true;
            co_return;
        }
        auto r = co_await ch.write(asio::buffer(buffer, n));
        if (r.ec) {
            if (data_timed_out_) {
                out = {false, 426, "Data connection timed out; transfer aborted."};
            }
            co_return;
        }
        transferred_ += n;
        data_activity_ = Clock::now();
    }
}

asio::awaitable<void> Connection::send_text(detail::Channel& ch, const std::string& text,
                                            detail::TransferOutcome& out) {
    if (!text.empty()) {
        auto r = co_await ch.write(asio::buffer(text));
        if (r.ec) {
            co_return;
        }
        transferred_ += text.size();
    }
    out.complete = true;
}

void Connection::close_active_data() {
    if (!active_data_) {
        return;
    }
    if (active_on_data_loop_) {
        // The socket belongs to a data loop: close it there.
        asio::post(active_data_executor_, [channel = active_data_] { channel->close(); });
    } else {
        active_data_->close();
    }
}

asio::awaitable<void> Connection::transfer_body(detail::Channel* ch, detail::TransferJob* job,
                                                detail::TransferOutcome* out, std::uint64_t budget) {
    // May run on a data loop: touches only the channel, the file, the
    // buffers and the atomic progress counters.
    using Kind = detail::TransferJob::Kind;
    try {
        if (job->kind == Kind::stor) {
            co_await receive_file(*ch, *job->file, *out, budget);
        } else if (job->kind == Kind::retr) {
            co_await send_file(*ch, *job->file, *out, budget);
        } else {
            co_await send_text(*ch, job->text, *out);
        }
        if (out->unfinished) {
            co_return;
        }
        if (out->complete) {
            // A complete transfer ends in order: close_notify (TLS) and FIN,
            // so a download's client knows it has everything and an
            // upload's client gets the close_notify it waits for.
            co_await ch->shutdown(std::chrono::seconds(5));
        }
    } catch (const std::exception& e) {
        *out = {false, 451, "Transfer failed."};
        log_->error("Transfer of {} failed: {}", log_safe(job->path), log_safe(e.what()));
    }
}

asio::awaitable<void> Connection::transfer_on_data_loop(std::shared_ptr<detail::Channel> channel,
                                                        detail::TransferJob* job, detail::TransferOutcome* out) {
    // Runs on the data loop that owns `channel`; the socket is closed here,
    // on its owner's thread, never by the server thread.
    co_await transfer_body(channel.get(), job, out, 0);
    channel->close();
}

asio::awaitable<void> Connection::run_transfer([[maybe_unused]] std::shared_ptr<Connection> self, detail::TransferJob job) {
    enter_transfer(job);

    detail::TransferOutcome out;
    std::shared_ptr<detail::Channel> channel = co_await acquire_data_channel();
    const bool data_opened = channel != nullptr;
    if (!channel) {
        out = {false, 425, "Can't open data connection."};
        if (data_wait_expired_) {
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(config_->accept_timeout);
            log_->info("No data connection from {}:{} within {} s", remote_ip_, remote_port_, waited.count());
            auto event = session_event(SessionEvent::Kind::data_connection_timeout);
            event.waited = waited;
            report(event);
        }
    } else {
        co_await move_data(channel, job, out);
    }
    close_file(job, out);

    const bool aborted = abort_requested_ || closed_;
    std::string complete_text = "Transfer complete.";
    if (out.complete && !aborted && !job.part.empty()) {
        co_await place_upload(job, out, complete_text);
    }
    if (out.complete && !aborted) {
        report_complete(job, complete_text);
    } else {
        report_incomplete(job, out, data_opened, aborted);
    }
    leave_transfer();
}

void Connection::enter_transfer(const detail::TransferJob& job) {
    transfer_active_ = true;
    abort_requested_ = false;
    data_timed_out_ = false;
    data_wait_expired_ = false;
    transferred_ = 0;
    first_byte_ = Clock::time_point{};
    transfer_kind_ = job.kind;
    transfer_path_ = job.path;
    data_activity_ = Clock::now();
}

char* Connection::transfer_buffer() {
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(config_->transfer_buffer_size);
    }
    return buffer_.get();
}

asio::awaitable<void> Connection::move_data(std::shared_ptr<detail::Channel> channel, detail::TransferJob& job,
                                            detail::TransferOutcome& out) {
    using Kind = detail::TransferJob::Kind;
    // A lone session's transfer starts here, on the server thread: most
    // scans are a few hundred kilobytes, and handing a connection to a data
    // loop and back costs two thread wake-ups, more than such a file takes
    // to arrive. One that goes on past kInlineTransferBytes continues on a
    // data loop, so that large transfers spread over cores. With other
    // sessions open the server thread is shared (their commands would wait
    // behind this file), so a file goes to a data loop from its first byte:
    // eight printers sending one file per connection each got 1.5x the
    // files through. Listings stay here.
    active_on_data_loop_ = false;
    active_data_ = channel;
    active_data_executor_ = executor_;
    data_activity_ = Clock::now();
    const bool spread = job.kind != Kind::listing && server_.connections.size() > 1;
    if (!spread && !closed_ && !abort_requested_) {
        co_await transfer_body(channel.get(), &job, &out, job.kind == Kind::listing ? 0 : kInlineTransferBytes);
    }
    if ((spread || out.unfinished) && !closed_ && !abort_requested_) {
        out.unfinished = false;
        asio::io_context* loop = server_.pick_data_loop();
        if (loop != nullptr && channel->move_to(*loop)) {
            // From here the data loop owns the socket: it alone closes
            // it (close_active_data() posts there), also when the
            // transfer ends, before the server thread carries on.
            active_on_data_loop_ = true;
            active_data_executor_ = loop->get_executor();
            co_await asio::co_spawn(active_data_executor_, transfer_on_data_loop(channel, &job, &out),
                                    asio::use_awaitable);
        } else {
            co_await transfer_body(channel.get(), &job, &out, 0);
        }
        if (loop != nullptr) {
            server_.data_loop_done(loop);
        }
    }
    if (!active_on_data_loop_) {
        channel->close();
    }
    active_data_.reset();
    active_on_data_loop_ = false;
}

void Connection::close_file(detail::TransferJob& job, detail::TransferOutcome& out) {
    using Kind = detail::TransferJob::Kind;
    if (job.file) {
        const auto close_ec = job.file->close();
        if (close_ec && out.complete && job.kind == Kind::stor) {
            out = {false, 451, "Error closing file: " + close_ec.message() + "."};
            out.out_of_space = platform::is_out_of_space(close_ec);
        }
    }
}

void Connection::report_complete(const detail::TransferJob& job, const std::string& complete_text) {
    using Kind = detail::TransferJob::Kind;
    // The file is closed and whole: the client hears so first, and the
    // hooks (logging, the first-receipt shortcut) run while it carries
    // on. The next command waits for them; it runs on this thread.
    reply(226, complete_text);
    if (job.kind == Kind::stor) {
        log_->info("Received {} ({} bytes) from {}:{}", log_safe(job.path), transferred_.load(), remote_ip_,
                   remote_port_);
        auto event = session_event(SessionEvent::Kind::file_received);
        event.user = username_;
        event.path = home_relative(job.path);
        event.bytes = transferred_.load();
        if (const auto first = first_byte_.load(); first != Clock::time_point{}) {
            event.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
        }
        report(event);
        call_hook("on_file_received", [&] { handler_->on_file_received(job.path); });
    } else if (job.kind == Kind::retr) {
        log_->info("Sent {} ({} bytes) to {}:{}", log_safe(job.path), transferred_.load(), remote_ip_,
                   remote_port_);
        call_hook("on_file_sent", [&] { handler_->on_file_sent(job.path); });
    }
}

void Connection::report_incomplete(detail::TransferJob& job, const detail::TransferOutcome& out, bool data_opened,
                                   bool aborted) {
    using Kind = detail::TransferJob::Kind;
    if (job.kind == Kind::stor) {
        log_->info("Incomplete upload {} ({} bytes) from {}:{}", log_safe(job.path), transferred_.load(),
                   remote_ip_, remote_port_);
        // Without a data connection nothing was cut: that wait has its own event.
        std::optional<SessionEvent> cut;
        if (data_opened) {
            cut = session_event(SessionEvent::Kind::upload_cut);
            cut->user = username_;
            cut->path = home_relative(job.path);
            cut->bytes = transferred_.load();
        }
        if (!job.part.empty() && !data_opened) {
            // Nothing can have arrived: no empty temporary file is left.
            job.part.discard();
        } else if (!job.part.empty() && out.out_of_space) {
            // It could not be resumed into a full disk either, and would
            // only keep the next uploads from getting room.
            const std::string temporary = job.part.path();
            const auto remove_ec = job.part.discard();
            log_->warn("Upload of {} failed for lack of space; its temporary file {} {}", log_safe(job.path),
                       log_safe(temporary), remove_ec ? "could not be removed: " + remove_ec.message() : "removed");
        } else if (!job.part.empty()) {
            const std::string kept = job.part.keep();
            log_->warn("Upload of {} not completed; what arrived stays in {}", log_safe(job.path), log_safe(kept));
            if (cut && !kept.empty()) {
                cut->leftover = home_relative(kept);
            }
        } else if (cut && job.part.empty() && transferred_.load() > 0) {
            // APPE and REST write the file in place: what arrived is in it.
            cut->leftover = cut->path;
        }
        if (cut) {
            report(*cut);
        }
        call_hook("on_incomplete_file_received", [&] { handler_->on_incomplete_file_received(job.path); });
    } else if (job.kind == Kind::retr) {
        call_hook("on_incomplete_file_sent", [&] { handler_->on_incomplete_file_sent(job.path); });
    }
    if (!aborted) {  // ABOR has answered already
        reply(out.code, out.text);
    }
}

void Connection::leave_transfer() {
    transfer_active_ = false;
    abort_requested_ = false;
    last_command_ = Clock::now();
    transfer_done_.cancel();
}

asio::awaitable<void> Connection::place_upload(detail::TransferJob& job, detail::TransferOutcome& out,
                                              std::string& complete_text) {
    // Only now does the upload take its name, replacing an older file (STOU:
    // never replacing one).
    std::error_code rename_ec;
    if (job.unique) {
        const std::string wanted = job.path;
        const std::string placed = rename_to_free_name(
            job.part.path(), [&](unsigned n) { return n == 0 ? wanted : wanted + "." + std::to_string(n); }, 1000,
            rename_ec);
        if (!placed.empty() && placed != wanted) {
            // Another upload took the name meanwhile: the client hears the one it got.
            job.path = placed;
            complete_text =
                "Transfer complete. FILE: " + platform::utf8_generic_text(platform::utf8_path(placed).filename());
        }
    } else {
        platform::rename_file(job.part.path(), job.path, rename_ec);
    }
    // A file of that name held open for a moment by another program is
    // waited for, up to two seconds, without holding up the others.
    if (rename_ec && !job.unique && platform::rename_may_succeed_later(rename_ec)) {
        log_->info("Cannot replace {} yet ({}); trying again for a moment", log_safe(job.path), rename_ec.message());
        for (int tries = 0; tries < 20 && rename_ec && platform::rename_may_succeed_later(rename_ec) && !closed_ &&
                            !abort_requested_;
             ++tries) {
            asio::steady_timer pause(executor_);
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(use_nothrow);
            platform::rename_file(job.part.path(), job.path, rename_ec);
        }
    }
    if (rename_ec) {
        log_->error("Cannot rename {} to {}: {}", log_safe(job.part.path()), log_safe(job.path), rename_ec.message());
        out = {false, 451, "Can't store \"" + fs_->fs2ftp(job.path) + "\": " + rename_ec.message() + "."};
        co_return;
    }
    job.part.placed();
}

// ---------------------------------------------------------------------------
// TLS handshakes on a data loop

bool Connection::away(const detail::Channel* channel) const {
    for (const auto& h : handshakes_) {
        if (h.channel.get() == channel) {
            return h.executor != executor_;
        }
    }
    return false;
}

asio::awaitable<bool> Connection::run_handshake(std::shared_ptr<detail::Channel> channel,
                                                std::function<asio::awaitable<bool>()> handshake) {
    if (closed_) {
        co_return false;
    }
    // A lone session keeps its handshake here: waking another thread would
    // only add to it. With others open, up to one core per handshake.
    asio::io_context* loop = server_.connections.size() > 1 ? server_.pick_data_loop() : nullptr;
    if (loop != nullptr && !channel->move_to(*loop)) {
        server_.data_loop_done(loop);
        loop = nullptr;
    }
    const asio::any_io_executor where = loop != nullptr ? loop->get_executor() : executor_;
    handshakes_.push_back({channel, where, false});
    bool ok = false;
    try {
        if (loop == nullptr) {
            ok = co_await handshake();
        } else {
            ok = co_await asio::co_spawn(where, handshake(), asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        log_->error("TLS handshake with {}:{} failed: {}", remote_ip_, remote_port_, log_safe(e.what()));
        ok = false;
    }
    bool close_posted = false;
    for (auto it = handshakes_.begin(); it != handshakes_.end(); ++it) {
        if (it->channel == channel) {
            close_posted = it->close_posted;
            handshakes_.erase(it);
            break;
        }
    }
    if (loop == nullptr) {
        co_return ok && !closed_;
    }
    // The loop has finished with the socket. When a close was posted there
    // it is the loop's to run: the socket is left alone here. The loop is
    // handed back only after the last close posted to it, which its thread
    // then runs before it may end.
    if (close_posted) {
        server_.data_loop_done(loop);
        co_return false;
    }
    if (!channel->move_to(server_.io)) {
        asio::post(where, [channel] { channel->close(); });
        server_.data_loop_done(loop);
        co_return false;
    }
    server_.data_loop_done(loop);
    if (!outq_.empty() && !writing_ && channel == control_) {
        // Replies queued while the socket was away (a time-out's 421).
        writing_ = true;
        asio::co_spawn(executor_, write_loop(shared_from_this()), detail::log_exceptions(log_, "FTP reply writer"));
    }
    co_return ok && !closed_;
}

}  // namespace orvalis::ftp

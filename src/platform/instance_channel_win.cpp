#include "instance_channel.h"

#include "instance_channel_lines.h"
#include "wide_text_win.h"

#include <windows.h>
#include <sddl.h>

#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvalis::platform {
namespace {

using Clock = std::chrono::steady_clock;
using detail::to_wide;

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) ::CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// The SID of the process's user as text ("S-1-5-21-..."), empty when unknown.
std::wstring user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// Pipe names are machine-wide: the log-on session and the user make it this
// session's own.
std::wstring pipe_name(const std::string& name, const std::wstring& sid) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + to_wide(name) + L"-" + std::to_wstring(session) + L"-" + sid;
}

DWORD millis_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// Runs one overlapped operation that `start` begins on `pipe` and waits until
// it completes (its byte count), the deadline passes or `stop` (an event, or
// null) is set; an operation that does not complete is cancelled.
template <class Start>
std::optional<DWORD> run_overlapped(HANDLE pipe, Start start, Clock::time_point deadline, HANDLE stop) {
    const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::nullopt;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    if (!start(&ov)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return 0;  // a client came before the wait
        if (error != ERROR_IO_PENDING) return std::nullopt;
        const HANDLE waits[2] = {event.get(), stop};
        const DWORD r = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, millis_left(deadline));
        if (r != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &ov);
            ::GetOverlappedResult(pipe, &ov, &n, TRUE);
            return std::nullopt;
        }
    }
    if (!::GetOverlappedResult(pipe, &ov, &n, FALSE)) return std::nullopt;
    return n;
}

std::optional<std::string> read_line(HANDLE pipe, Clock::time_point deadline, HANDLE stop) {
    detail::LineReader reader;
    char buffer[kInstanceMessageMax + 1];
    for (;;) {
        const auto n = run_overlapped(
            pipe, [&](OVERLAPPED* ov) { return ::ReadFile(pipe, buffer, sizeof buffer, nullptr, ov); }, deadline,
            stop);
        if (!n || *n == 0) return std::nullopt;
        switch (reader.feed(std::string_view(buffer, *n))) {
            case detail::LineReader::State::more: break;
            case detail::LineReader::State::done: return reader.line();
            case detail::LineReader::State::too_long: return std::nullopt;
        }
    }
}

bool write_all(HANDLE pipe, std::string_view data, Clock::time_point deadline, HANDLE stop) {
    while (!data.empty()) {
        const auto n = run_overlapped(
            pipe,
            [&](OVERLAPPED* ov) {
                return ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, ov);
            },
            deadline, stop);
        if (!n || *n == 0) return false;
        data.remove_prefix(*n);
    }
    return true;
}

class WinInstanceChannel final : public InstanceChannel {
public:
    WinInstanceChannel(HANDLE pipe, HANDLE stop, Handler handler, std::chrono::milliseconds read_limit)
        : pipe_(pipe), stop_(stop), handler_(std::move(handler)), read_limit_(read_limit) {
        thread_ = std::thread([this] { serve(); });
    }

    ~WinInstanceChannel() override {
        ::SetEvent(stop_.get());
        thread_.join();
    }

private:
    bool stopping() const { return ::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

    void serve() {
        const HANDLE pipe = pipe_.get();
        while (!stopping()) {
            const auto connected = run_overlapped(
                pipe, [&](OVERLAPPED* ov) { return ::ConnectNamedPipe(pipe, ov); }, Clock::time_point::max(),
                stop_.get());
            if (connected) {
                // The pipe's access list admits this user alone.
                if (const auto request = read_line(pipe, Clock::now() + read_limit_, stop_.get())) {
                    const std::string answer = detail::wire_line(handler_ ? handler_(*request) : std::string());
                    const auto deadline = Clock::now() + read_limit_;
                    // Unread data would be lost at the disconnect: wait for the
                    // client to close its end after reading (a read that fails).
                    if (write_all(pipe, answer, deadline, stop_.get())) {
                        char byte;
                        run_overlapped(
                            pipe, [&](OVERLAPPED* ov) { return ::ReadFile(pipe, &byte, 1, nullptr, ov); }, deadline,
                            stop_.get());
                    }
                }
            }
            ::DisconnectNamedPipe(pipe);
            // A pipe that keeps failing is not tried in a busy loop.
            if (!connected && !stopping()) ::Sleep(50);
        }
    }

    Handle pipe_;
    Handle stop_;
    Handler handler_;
    std::chrono::milliseconds read_limit_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const std::string& name, Handler handler,
                                                         std::error_code& ec, std::chrono::milliseconds read_limit) {
    ec.clear();
    const std::wstring sid = user_sid();
    if (sid.empty()) {
        ec = last_error();
        return nullptr;
    }
    // Full access for this user and nobody else; the first instance of the
    // name only, so that no other process can have made it before us.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        ec = last_error();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = ::CreateNamedPipeW(
        pipe_name(name, sid).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        static_cast<DWORD>(kInstanceMessageMax * 2), static_cast<DWORD>(kInstanceMessageMax * 2), 0, &attributes);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
        ec = {static_cast<int>(error), std::system_category()};
        return nullptr;
    }
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop) {
        ec = last_error();
        ::CloseHandle(pipe);
        return nullptr;
    }
    return std::unique_ptr<InstanceChannel>(new WinInstanceChannel(pipe, stop, std::move(handler), read_limit));
}

std::optional<std::string> ask_running_instance(const std::string& name, const std::string& request,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::wstring sid = user_sid();
    if (sid.empty()) return std::nullopt;
    const std::wstring path = pipe_name(name, sid);
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (;;) {
        // The instance may not act in this program's name (identification only).
        raw = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (raw != INVALID_HANDLE_VALUE) break;
        // Busy answering another start: wait for it, within the time given.
        if (::GetLastError() != ERROR_PIPE_BUSY) return std::nullopt;
        const DWORD left = millis_left(deadline);
        if (left == 0) return std::nullopt;
        ::WaitNamedPipeW(path.c_str(), left);
    }
    const Handle pipe(raw);
    // The user started this program just now, so it may hand the right to
    // come to the foreground on to the instance that answers.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe.get(), &server)) ::AllowSetForegroundWindow(server);
    if (!write_all(pipe.get(), detail::request_line(request), deadline, nullptr)) return std::nullopt;
    return read_line(pipe.get(), deadline, nullptr);
}

}  // namespace orvalis::platform

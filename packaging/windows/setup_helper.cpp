// What the installer and the uninstaller ask of Windows beyond NSIS's own
// commands. They carry this program inside and run it from their temporary
// folder, so it depends on nothing that is being installed or removed (it is
// linked statically and of the GUI subsystem: no console window opens).
//
//   orvalis-setup-helper close <install folder> <seconds>
//     Asks every running program of <install folder> in this session to
//     close the way the Restart Manager does before an update
//     (WM_QUERYENDSESSION and WM_ENDSESSION with ENDSESSION_CLOSEAPP to its
//     session window): the program closes its server and keeps its run
//     state, so a start in startup mode restores the server afterwards. It
//     then waits for those processes to end, at most <seconds>.
//     Exit code 0: none was running; 1: all closed, the windowed program
//     among them; 2: all closed, only headless servers; 3: one did not end
//     in time; 4: bad arguments.
//
//   orvalis-setup-helper launch <program> [arguments...]
//     Starts <program> as the user of the desktop, without the installer's
//     elevation: through the desktop's shell (Explorer), which runs as that
//     user, when this process is elevated and the shell can be reached;
//     otherwise directly. Exit code 0 when it started.
#include "platform/command_line_win.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// The session window of the program (src/platform/session_end_win.cpp) and
// the title of the windowed program's one; a headless server's differs.
constexpr wchar_t kSessionClass[] = L"OrvalisScanUtility_SessionEnd";
constexpr wchar_t kWindowedTitle[] = L"Orvalis Scan Utility session";

struct Target {
    HWND window;
    HANDLE process;
    bool windowed;
};

// The folder part of a full path, without the final separator.
std::wstring folder_of(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring without_trailing_separator(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// Windows compares file names without regard to letter case.
bool same_path(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::wstring image_path(HANDLE process) {
    std::vector<wchar_t> buf(32768);
    DWORD size = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return {};
    return std::wstring(buf.data(), size);
}

struct Search {
    std::wstring folder;
    std::vector<Target> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    wchar_t name[64];
    if (!::GetClassNameW(hwnd, name, 64) || std::wcscmp(name, kSessionClass) != 0) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) return TRUE;
    // Only the programs of this installation: a copy elsewhere is not replaced.
    if (!same_path(folder_of(image_path(process)), search.folder)) {
        ::CloseHandle(process);
        return TRUE;
    }
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd, title, 64);
    search.found.push_back({hwnd, process, std::wcscmp(title, kWindowedTitle) == 0});
    return TRUE;
}

int close_programs(const std::wstring& folder, DWORD seconds) {
    Search search{without_trailing_separator(folder), {}};
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    if (search.found.empty()) return 0;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    auto remaining = [&]() -> DWORD {
        const ULONGLONG now = ::GetTickCount64();
        return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    };
    bool windowed = false;
    for (const Target& t : search.found) {
        windowed = windowed || t.windowed;
        DWORD_PTR answer = 0;
        // The program always answers yes; one that hangs is waited for only
        // as long as the whole close may take.
        ::SendMessageTimeoutW(t.window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, remaining(),
                              &answer);
        // The program closes its server and ends its process while it handles
        // this one, so the call usually returns without an answer.
        ::SendMessageTimeoutW(t.window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, remaining(),
                              &answer);
    }
    bool all_ended = true;
    for (const Target& t : search.found) {
        if (::WaitForSingleObject(t.process, remaining()) != WAIT_OBJECT_0) all_ended = false;
        ::CloseHandle(t.process);
    }
    if (!all_ended) return 3;
    return windowed ? 1 : 2;
}

bool elevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return ok && elevation.TokenIsElevated;
}

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// Asks the desktop's shell to start the program: Explorer runs it with its
// own token, that of the user at the desktop without elevation. False when
// any step is not available (no shell, as on a server core or under wine).
bool launch_through_shell(const std::wstring& program, const std::wstring& parameters) {
    ComPtr<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(windows.out()))))
        return false;
    VARIANT location{};
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT empty{};
    long hwnd = 0;
    ComPtr<IDispatch> desktop;
    if (windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.out()) != S_OK ||
        !desktop.p)
        return false;
    ComPtr<IServiceProvider> services;
    if (FAILED(desktop->QueryInterface(IID_PPV_ARGS(services.out())))) return false;
    ComPtr<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.out())))) return false;
    ComPtr<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.out()))) return false;
    ComPtr<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.out())))) return false;
    ComPtr<IShellFolderViewDual> folder_view;
    if (FAILED(background->QueryInterface(IID_PPV_ARGS(folder_view.out())))) return false;
    ComPtr<IDispatch> application;
    if (FAILED(folder_view->get_Application(application.out()))) return false;
    ComPtr<IShellDispatch2> shell;
    if (FAILED(application->QueryInterface(IID_PPV_ARGS(shell.out())))) return false;

    BSTR file = ::SysAllocString(program.c_str());
    VARIANT args{};
    args.vt = VT_BSTR;
    args.bstrVal = ::SysAllocString(parameters.c_str());
    VARIANT dir{};
    dir.vt = VT_BSTR;
    dir.bstrVal = ::SysAllocString(folder_of(program).c_str());
    VARIANT verb{};
    verb.vt = VT_BSTR;
    verb.bstrVal = ::SysAllocString(L"open");
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    const HRESULT hr = shell->ShellExecute(file, args, dir, verb, show);
    ::SysFreeString(file);
    ::VariantClear(&args);
    ::VariantClear(&dir);
    ::VariantClear(&verb);
    return SUCCEEDED(hr);
}

bool launch_directly(const std::wstring& program, const std::wstring& parameters) {
    std::wstring command_line = orvalis::platform::detail::quote_argument(program);
    if (!parameters.empty()) command_line += L" " + parameters;
    const std::wstring dir = folder_of(program);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

int launch(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring parameters;
    for (const auto& a : arguments) {
        if (!parameters.empty()) parameters += L' ';
        parameters += orvalis::platform::detail::quote_argument(a);
    }
    if (elevated()) {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const bool done = launch_through_shell(program, parameters);
        if (SUCCEEDED(init)) ::CoUninitialize();
        if (done) return 0;
    }
    return launch_directly(program, parameters) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"close") == 0) {
        wchar_t* end = nullptr;
        const unsigned long seconds = std::wcstoul(argv[3], &end, 10);
        if (!end || *end != L'\0' || seconds > 600) return 4;
        return close_programs(argv[2], static_cast<DWORD>(seconds));
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"launch") == 0)
        return launch(argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
    return 4;
}

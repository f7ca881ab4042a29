#include "thread_name.h"

#include "wide_text_win.h"

#include <windows.h>

namespace orvalis::platform {

// SetThreadDescription came with Windows 10 1607: looked up at run time.
void set_current_thread_name(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(::GetCurrentThread(), detail::to_wide(name).c_str());
}

}  // namespace orvalis::platform

#pragma once

// COM helpers of the Windows implementations of the platform layer.

#include "wide_text_win.h"

#include <windows.h>
#include <objbase.h>

#include <string>

namespace orvalis::platform::detail {

// COM for the calling thread while an object of the system is used; a thread
// that already has COM in the other apartment model keeps it.
class ComScope {
public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT hr_;
};

// One reference to a COM object, released at the end of its scope.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

// "<what>: <the system's text for hr>".
inline std::string hresult_text(const char* what, HRESULT hr) {
    return std::string(what) + ": " + windows_error_text(static_cast<unsigned long>(hr));
}

}  // namespace orvalis::platform::detail

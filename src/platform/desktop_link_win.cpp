#include "desktop_link.h"

#include "com_win.h"
#include "paths.h"
#include "wide_text_win.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

using detail::ComPtr;
using detail::ComScope;
using detail::hresult_text;

// Characters Windows does not allow in a file name, and the dot names.
bool valid_link_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

const char* desktop_link_extension() { return ".lnk"; }

// The shell link is written through IShellLinkW and IPersistFile in this
// process: no script is built from the folder's name, so no name can change
// what runs.
DesktopLinkResult create_desktop_link(const std::string& link_name, const fs::path& target) {
    DesktopLinkResult result;
    if (!valid_link_name(link_name)) {
        result.error = "invalid link name";
        return result;
    }
    const fs::path desktop = desktop_dir();
    if (desktop.empty()) {
        result.error = "the desktop folder is unknown";
        return result;
    }
    result.file = desktop / (detail::to_wide(link_name) + L".lnk");
    std::error_code ec;
    fs::create_directories(desktop, ec);
    if (ec) {
        result.error = "cannot create " + desktop.string() + ": " + ec.message();
        return result;
    }
    ComScope com;
    if (!com.usable()) {
        result.error = "COM is not available on this thread";
        return result;
    }
    ComPtr<IShellLinkW> link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.p));
    if (FAILED(hr)) {
        result.error = hresult_text("CoCreateInstance(ShellLink)", hr);
        return result;
    }
    const std::wstring target_text = target.wstring();
    if (FAILED(hr = link.p->SetPath(target_text.c_str())) ||
        FAILED(hr = link.p->SetWorkingDirectory(target_text.c_str())) ||
        FAILED(hr = link.p->SetIconLocation(L"shell32.dll", 3))) {
        result.error = hresult_text("IShellLinkW", hr);
        return result;
    }
    ComPtr<IPersistFile> file;
    hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
    if (FAILED(hr)) {
        result.error = hresult_text("IPersistFile", hr);
        return result;
    }
    // An existing link of that name is overwritten.
    hr = file.p->Save(result.file.wstring().c_str(), TRUE);
    if (FAILED(hr)) {
        result.error = "cannot write " + result.file.string() + ": " + hresult_text("IPersistFile::Save", hr);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace orvalis::platform

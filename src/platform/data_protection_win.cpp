#include "data_protection.h"

#include <windows.h>
#include <dpapi.h>

namespace orvalis::platform {
namespace {

struct LocalBlob {
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob() {
        if (blob.pbData) ::LocalFree(blob.pbData);
    }
};

DATA_BLOB view_of(std::string_view data) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(data.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    return in;
}

}  // namespace

// DPAPI for the current user, no entropy, never a dialog.
std::optional<std::string> protect_data(std::string_view plain) {
    if (plain.size() > 0x7fffffff) return std::nullopt;
    DATA_BLOB in = view_of(plain);
    LocalBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::optional<std::string> unprotect_data(std::string_view blob) {
    if (blob.empty() || blob.size() > 0x7fffffff) return std::nullopt;
    DATA_BLOB in = view_of(blob);
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    ::SecureZeroMemory(out.blob.pbData, out.blob.cbData);
    return plain;
}

// DPAPI keeps its keys with the user's profile: there is no key file of
// ours that could be damaged.
bool protection_key_damaged() { return false; }

std::optional<std::filesystem::path> set_aside_damaged_key() { return std::nullopt; }

}  // namespace orvalis::platform

/*
 * Reads text values through the platform's query(), passing its errors on unchanged and writing
 * out only when the value is text.
 */
#include "registry.h"

namespace orvalis::platform {

RegistryStatus RegistryKey::query_string(std::string_view name, std::string& out) const {
    RegistryValue v;
    if (auto st = query(name, v); !st) return st;
    if (const auto* s = std::get_if<std::string>(&v)) {
        out = *s;
        return RegistryStatus::success();
    }
    return {RegistryStatus::Code::invalid_argument, "the value is not a text value"};
}

}  // namespace orvalis::platform

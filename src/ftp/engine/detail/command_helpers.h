#pragma once

// Small pieces that several files of commands use.

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::ftp::detail {

// Drops leading "-la"-style options of LIST/NLST.
std::string strip_list_options(const std::string& arg);

// A decimal number that is the whole of `s`; nothing otherwise.
std::optional<unsigned long long> parse_number(std::string_view s);

// The last name of a local (UTF-8) path.
std::string basename_of(const std::string& path);

}  // namespace orvalis::ftp::detail

#pragma once

// Decoding of names sent by clients: UTF-8 when the bytes are valid UTF-8,
// otherwise CP949 (Korean scanners send their file names in it).

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::ftp {

bool is_valid_utf8(std::string_view bytes);

// CP949 (UHC, a superset of EUC-KR) to UTF-8; empty when the bytes are not
// valid CP949.
std::optional<std::string> cp949_to_utf8(std::string_view bytes);

// UTF-8 text unchanged, else its CP949 reading; empty when neither applies,
// so that no name is ever stored with a replacement character.
std::optional<std::string> decode_client_text(std::string_view bytes);

}  // namespace orvalis::ftp

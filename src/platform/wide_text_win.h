#pragma once

// UTF-8 <-> UTF-16 for the Windows implementations of the platform layer:
// everything crosses the layer as UTF-8 and becomes UTF-16 only here.
// Internal to the platform layer and the Windows files of the services built
// on it (the SFTP service's local file, the FTP engine's file access and
// CP949 decoding).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::platform::detail {

// Invalid UTF-8 (or UTF-16) is replaced by U+FFFD, as the system does.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The same, refusing instead of replacing: empty when `utf8` is not valid
// UTF-8. For a name that must not turn into another one: the FTP engine
// opens, renames and removes files by the names clients gave, and a
// replacement character would make the call act on another file.
std::optional<std::wstring> to_wide_exact(std::string_view utf8);

// Text in the Windows code page `code_page` (949: Korean) as UTF-16,
// refusing invalid bytes: empty when `bytes` is not valid in that code page.
std::optional<std::wstring> code_page_to_wide(unsigned code_page, std::string_view bytes);

// A path from its UTF-8 text (std::filesystem would read the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The system's text for a Windows error code, in UTF-8, without the CR LF.
std::string windows_error_text(unsigned long error);

// The value of an environment variable (empty when unset).
std::wstring wide_env(const wchar_t* name);

}  // namespace orvalis::platform::detail

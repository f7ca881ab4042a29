#pragma once

#include <filesystem>
#include <string>

namespace orvalis {

// Absolute path of a shipped resource given relative to src/resources (for
// example "imgs/tab_bg.png" or "icons\\ico.png"). Tries the resource folder,
// the current folder and the executable's folder; when the file is nowhere it
// still returns the first candidate, so callers test for existence. Never
// throws.
std::string resource_path(const std::string& relative_path);

// Same, with the three base folders given (for tests).
std::string resource_path(const std::string& relative_path, const std::filesystem::path& resource_dir,
                          const std::filesystem::path& current_dir, const std::filesystem::path& executable_dir);

// Normalised relative path: either slash is a separator, repeated separators
// collapse, "." vanishes and ".." removes the component before it.
std::string normalize_relative_path(const std::string& relative_path);

}  // namespace orvalis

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

// The file to draw for the image at `path` (as resource_path gives it) on a
// screen of `device_pixel_ratio` device pixels per logical pixel: above 1 the
// "@2x" rendering beside it ("imgs/find_bot@2x.png" for "imgs/find_bot.png")
// when there is one, else `path` itself. Qt gives a file named "@2x" a device
// pixel ratio of 2 when it loads it, so it is drawn at the logical size.
std::string resource_variant(const std::string& path, double device_pixel_ratio);

// Normalised relative path: either slash is a separator, repeated separators
// collapse, "." vanishes and ".." removes the component before it.
std::string normalize_relative_path(const std::string& relative_path);

}  // namespace orvalis

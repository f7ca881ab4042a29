#include "resource_path.h"

#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "log/logger.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis {

std::string normalize_relative_path(const std::string& relative_path) {
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&] {
        if (current == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!current.empty() && current != ".") {
            parts.push_back(current);
        }
        current.clear();
    };
    for (char c : relative_path) {
        if (c == '/' || c == '\\') flush();
        else current += c;
    }
    flush();
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += static_cast<char>(fs::path::preferred_separator);
        out += p;
    }
    return out;
}

std::string resource_path(const std::string& relative_path, const fs::path& resource_dir, const fs::path& current_dir,
                          const fs::path& executable_dir) {
    auto log = get_logger("resource_path");
    try {
        const fs::path rel = platform::utf8_path(normalize_relative_path(relative_path));
        const fs::path shipped = fs::path("src") / "resources";
        const std::vector<fs::path> candidates = {
            resource_dir / shipped / rel,   resource_dir / rel, current_dir / shipped / rel,
            executable_dir / rel,           executable_dir / shipped / rel,
        };
        for (const auto& c : candidates) {
            std::error_code ec;
            if (fs::exists(c, ec)) {
                log->debug("Resource found at: {}", platform::utf8_text(c));
                return platform::utf8_text(fs::absolute(c, ec).lexically_normal());
            }
        }
        std::string tried = "[";
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i) tried += ", ";
            tried += "'" + platform::utf8_text(candidates[i]) + "'";
        }
        tried += "]";
        log->warn("Resource not found, returning default path: {}", platform::utf8_text(candidates.front()));
        log->warn("Tried paths: {}", tried);
        return platform::utf8_text(candidates.front());
    } catch (const std::exception& e) {
        log->warn("Resource lookup failed for {}: {}", relative_path, e.what());
        return platform::utf8_text(resource_dir / "src" / "resources" / platform::utf8_path(relative_path));
    }
}

std::string resource_variant(const std::string& path, double device_pixel_ratio) {
    if (device_pixel_ratio <= 1.0) return path;
    try {
        const fs::path file = platform::utf8_path(path);
        fs::path scaled = file;
        scaled.replace_filename(platform::utf8_path(platform::utf8_text(file.stem()) + "@2x" +
                                                    platform::utf8_text(file.extension())));
        std::error_code ec;
        if (fs::is_regular_file(scaled, ec)) return platform::utf8_text(scaled);
    } catch (const std::exception&) {
        // An unusable name has no variant either.
    }
    return path;
}

std::string resource_path(const std::string& relative_path) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return resource_path(relative_path, platform::resource_dir(), cwd, platform::executable_dir());
}

}  // namespace orvalis

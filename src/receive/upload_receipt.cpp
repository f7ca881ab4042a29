#include "receive/upload_receipt.h"

#include "platform/files.h"
#include "platform/utf8_path.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <utility>

namespace orvalis {
namespace {

// The longest file name (one component) that the file systems we write to
// take: 255 bytes on Linux; NTFS counts 255 UTF-16 units, never more than
// the UTF-8 bytes of the same name.
constexpr std::size_t kMaxNameBytes = 255;

std::mutex& part_mutex() {
    static std::mutex m;
    return m;
}

// Final paths that uploads of this process are writing, each with the
// number of such uploads.
std::map<std::string, unsigned>& uploads_in_progress() {
    static std::map<std::string, unsigned> paths;
    return paths;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folder part (with its separator) and file name of a path.
std::pair<std::string_view, std::string_view> split_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// `head` + `tail` when that fits in a file name; otherwise `head` cut at a
// character boundary, "~", eight hex digits of the hash of `whole`, `tail`:
// names that differ only past the cut still get different short forms.
std::string fit_name(std::string head, std::string_view tail, std::string_view whole) {
    if (head.size() + tail.size() <= kMaxNameBytes) return head.append(tail);
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(fnv1a(whole)));
    std::size_t keep = kMaxNameBytes - tail.size() - 9;
    while (keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xC0u) == 0x80u) --keep;
    head.resize(keep);
    return head.append(hash).append(tail);
}

// Random per process, so that two programs writing into one folder (or a
// leftover of an earlier run) do not pick the same temporary names.
std::uint32_t process_tag() {
    static const std::uint32_t tag = [] {
        std::random_device device;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return static_cast<std::uint32_t>(device() ^ now ^ (now >> 32));
    }();
    return tag;
}

std::string temporary_path(std::string_view final_path) {
    static std::atomic<std::uint64_t> counter{0};
    const auto [folder, name] = split_name(final_path);
    char tag[40];
    std::snprintf(tag, sizeof tag, "%08x-%llu-", static_cast<unsigned>(process_tag()),
                  static_cast<unsigned long long>(++counter));
    std::string head(kUploadTemporaryPrefix);
    head.append(tag).append(name);
    return std::string(folder) + fit_name(std::move(head), ".part", name);
}

}  // namespace

bool is_upload_temporary_name(std::string_view name) {
    if (name.size() < kUploadTemporaryPrefix.size()) return false;
    for (std::size_t i = 0; i < kUploadTemporaryPrefix.size(); ++i) {
        if (ascii_lower(name[i]) != kUploadTemporaryPrefix[i]) return false;
    }
    return true;
}

bool names_upload_temporary(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.find_first_of("/\\");
        if (is_upload_temporary_name(path.substr(0, slash))) return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

PartFile PartFile::reserve(const std::string& final_path) {
    PartFile part;
    {
        std::lock_guard lock(part_mutex());
        ++uploads_in_progress()[final_path];
    }
    part.final_path_ = final_path;
    part.path_ = temporary_path(final_path);
    return part;
}

PartFile PartFile::reserve_sole(const std::string& final_path) {
    PartFile part;
    {
        std::lock_guard lock(part_mutex());
        auto& paths = uploads_in_progress();
        if (paths.count(final_path) != 0) return part;
        paths[final_path] = 1;
    }
    part.final_path_ = final_path;
    part.path_ = temporary_path(final_path);
    return part;
}

std::error_code PartFile::create(const std::function<std::error_code(const std::string& path)>& create_new) {
    std::error_code ec;
    for (int tries = 0; tries < 8; ++tries) {
        ec = create_new(path_);
        if (!ec) {
            created_ = true;
            return ec;
        }
        if (ec != std::errc::file_exists) break;
        path_ = temporary_path(final_path_);
    }
    return ec;
}

PartFile::~PartFile() {
    // A file still pending here belongs to an upload that ended without a
    // word about it (the server stopped under it): its bytes are kept.
    if (created_) keep();
    release();
}

PartFile::PartFile(PartFile&& other) noexcept
    : final_path_(std::exchange(other.final_path_, {})),
      path_(std::exchange(other.path_, {})),
      created_(std::exchange(other.created_, false)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        if (created_) keep();
        release();
        final_path_ = std::exchange(other.final_path_, {});
        path_ = std::exchange(other.path_, {});
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

void PartFile::placed() { release(); }

std::error_code PartFile::discard() {
    std::error_code ec;
    if (created_) std::filesystem::remove(platform::utf8_path(path_), ec);
    release();
    return ec;
}

std::string PartFile::keep() {
    std::string kept = path_;
    if (created_) {
        created_ = false;
        const auto [folder, name] = split_name(final_path_);
        const auto leftover = [folder = std::string(folder), name = std::string(name)](unsigned n) {
            const std::string tail = n == 0 ? std::string(".part") : ".part." + std::to_string(n);
            return folder + fit_name(name, tail, name);
        };
        std::error_code ec;
        std::string taken = rename_to_free_name(path_, leftover, 100, ec);
        if (!taken.empty()) kept = std::move(taken);
    }
    release();
    return kept;
}

void PartFile::release() {
    created_ = false;
    if (final_path_.empty()) {
        path_.clear();
        return;
    }
    {
        std::lock_guard lock(part_mutex());
        auto& paths = uploads_in_progress();
        const auto it = paths.find(final_path_);
        if (it != paths.end() && --it->second == 0) paths.erase(it);
    }
    final_path_.clear();
    path_.clear();
}

std::string rename_to_free_name(const std::string& from, const std::function<std::string(unsigned)>& candidate,
                                unsigned tries, std::error_code& ec) {
    ec = std::make_error_code(std::errc::file_exists);
    for (unsigned n = 0; n < tries && ec == std::errc::file_exists; ++n) {
        std::string to = candidate(n);
        ec = platform::rename_no_replace(platform::utf8_path(from), platform::utf8_path(to));
        if (!ec) return to;
    }
    return {};
}

}  // namespace orvalis

#include "log_ring.h"

namespace orvalis {
namespace {

// Where a cut may fall: never inside a UTF-8 sequence, so that the kept part
// stays valid text (Korean lines are mostly three-byte sequences).
std::size_t cut_position(std::string_view line, std::size_t limit) {
    std::size_t pos = limit;
    while (pos > 0 && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

LogRing::LogRing(std::size_t max_lines, std::size_t max_line_bytes)
    : max_lines_(max_lines), max_line_bytes_(max_line_bytes) {}

void LogRing::append(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string kept;
    if (line.size() > max_line_bytes_) {
        const std::size_t cut = cut_position(line, max_line_bytes_);
        kept.reserve(cut + 40);
        kept.append(line.substr(0, cut));
        kept += " …[";
        kept += std::to_string(line.size() - cut);
        kept += " bytes cut]";
    } else {
        kept.assign(line);
    }
    std::lock_guard lock(mutex_);
    if (max_lines_ == 0) return;
    if (lines_.size() == max_lines_) lines_.pop_front();
    lines_.push_back(std::move(kept));
}

std::vector<std::string> LogRing::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

LogRing& process_log_ring() {
    // Never destroyed: threads may log during exit.
    static LogRing* ring = new LogRing(kLogRingLines, kLogRingLineBytes);
    return *ring;
}

std::vector<std::string> recent_log_lines() { return process_log_ring().lines(); }

}  // namespace orvalis

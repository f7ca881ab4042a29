#pragma once

// The last lines of the console output, kept in memory so that the user can
// look at them or save them to a file later; the program itself writes no
// log file. Each line is kept exactly as it went to standard output, without
// its line end: secrets are masked and client text escaped before a line is
// formatted, so nothing here needs treating again.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// Lines kept by the process's ring, and the longest line kept whole.
inline constexpr std::size_t kLogRingLines = 5000;
inline constexpr std::size_t kLogRingLineBytes = 8192;

// A bounded ring of lines: the newest `max_lines`, each cut to at most
// `max_line_bytes` bytes plus a marker naming the bytes left out. Any thread
// may add and read; each line is added and read whole.
class LogRing {
public:
    LogRing(std::size_t max_lines, std::size_t max_line_bytes);

    // Adds one line; one line end at its end ("\n" or "\r\n") is dropped.
    // The oldest line goes when the ring is full.
    void append(std::string_view line);
    // A copy of the lines, oldest first.
    std::vector<std::string> lines() const;

private:
    const std::size_t max_lines_;
    const std::size_t max_line_bytes_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

// The ring that the console output feeds: every log record and every line
// of console_print, in the order in which they were written.
LogRing& process_log_ring();

// A copy of the process's ring, oldest line first.
std::vector<std::string> recent_log_lines();

}  // namespace orvalis

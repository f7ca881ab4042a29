/*
 * Lays out connection rows as fixed-width text under a matching heading; the caller ends each row
 * with its own line break.
 */
#include "net_table_rows.h"

namespace orvalis::platform::detail {

std::string render_netstat_row(const std::string& local, const std::string& remote, const char* state) {
    auto pad = [](std::string s, std::size_t width) {
        // A 30-character address becomes 31 with its one blank and pushes the later columns right.
        if (s.size() < width) s.append(width - s.size(), ' ');
        else s += ' ';
        return s;
    };
    return "  TCP    " + pad(local, 23) + pad(remote, 23) + state;
}

const char* const kNetstatHeading = "\nActive Connections\n\n  Proto  Local Address          Foreign Address        State\n";

}  // namespace orvalis::platform::detail

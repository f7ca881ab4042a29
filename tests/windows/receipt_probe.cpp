// The headless program with a receipt listener given to its server that
// shows, for each completed upload, the final path and the size the server
// hands to the listener (the tray's arrival notice is made of exactly these)
// as a line
//   receipt: <the path's UTF-8 bytes in hex> <size>
// on standard output. Arguments as the headless program's.

#include "app/headless.h"

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    orvalis::headless_main(argc, argv, [](const std::string& path, std::uint64_t size) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : path) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        std::printf("receipt: %s %llu\n", hex.c_str(), static_cast<unsigned long long>(size));
        std::fflush(stdout);
    });
}

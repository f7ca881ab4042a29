#include "single_instance_key.h"

#include "paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {

std::string single_instance_native_key(const std::string& name) {
    // The runtime folder belongs to the session: it exists from log-on to
    // log-off and only its user may write it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::path folder;
    if (runtime && runtime[0] == '/' && fs::is_directory(runtime, ec) && ::access(runtime, W_OK | X_OK) == 0)
        folder = runtime;
    else {
        folder = user_settings_dir();
        fs::create_directories(folder, ec);
    }
    return (folder / (name + ".key")).string();
}

}  // namespace orvalis::platform

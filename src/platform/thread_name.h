#pragma once

#include <string>

namespace orvalis::platform {

// Names the calling thread for debuggers and process listings (the system
// may shorten it; Linux keeps 15 bytes).
void set_current_thread_name(const std::string& name);

}  // namespace orvalis::platform

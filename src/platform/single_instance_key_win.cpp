#include "single_instance_key.h"

namespace orvalis::platform {

// A name without a "Global\" prefix already names an object in the log-on
// session's own namespace.
std::string single_instance_native_key(const std::string& name) { return name; }

}  // namespace orvalis::platform

/*
 * Cuts the name to 15 bytes, since Linux refuses a longer one outright.
 */
#include "thread_name.h"

#include <pthread.h>

namespace orvalis::platform {

void set_current_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace orvalis::platform

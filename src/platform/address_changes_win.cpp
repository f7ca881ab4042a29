#include "address_changes.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

namespace orvalis::platform {
namespace {

std::string error_text(const char* what, DWORD code) {
    return std::string(what) + " failed: error " + std::to_string(code);
}

// The IP helper's change notifications for IPv4 unicast addresses and for
// IPv4 routes (the address shown is the source address of the default route,
// which can move to another interface without any address changing). The
// system calls back on a thread of its pool; CancelMibChangeNotify2 waits
// for a callback in progress, so once both are cancelled none runs.
class IpHelperNotifier final : public AddressChangeNotifier {
public:
    explicit IpHelperNotifier(Callback on_change) : on_change_(std::move(on_change)) {}

    ~IpHelperNotifier() override {
        if (route_handle_) ::CancelMibChangeNotify2(route_handle_);
        if (address_handle_) ::CancelMibChangeNotify2(address_handle_);
    }

    bool listen(std::string& error) {
        const DWORD rc = ::NotifyUnicastIpAddressChange(AF_INET, &on_address, this, FALSE, &address_handle_);
        if (rc != NO_ERROR) {
            address_handle_ = nullptr;
            error = error_text("NotifyUnicastIpAddressChange", rc);
            return false;
        }
        // An implementation that accepts the request but gives no handle to
        // cancel it (wine's) never calls back either.
        if (!address_handle_) {
            error = "NotifyUnicastIpAddressChange gave no notification handle";
            return false;
        }
        // Routes are a bonus: without their notifications the address ones
        // still cover a changed or new address.
        if (::NotifyRouteChange2(AF_INET, &on_route, this, FALSE, &route_handle_) != NO_ERROR) route_handle_ = nullptr;
        return true;
    }

private:
    static void NETIOAPI_API_ on_address(void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) static_cast<IpHelperNotifier*>(context)->on_change_(AddressEvent::changed);
    }
    static void NETIOAPI_API_ on_route(void* context, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE type) {
        if (type != MibInitialNotification) static_cast<IpHelperNotifier*>(context)->on_change_(AddressEvent::changed);
    }

    Callback on_change_;
    HANDLE address_handle_ = nullptr;
    HANDLE route_handle_ = nullptr;
};

}  // namespace

std::unique_ptr<AddressChangeNotifier> AddressChangeNotifier::start(Callback on_change, std::string& error) {
    auto notifier = std::make_unique<IpHelperNotifier>(std::move(on_change));
    if (!notifier->listen(error)) return nullptr;
    return notifier;
}

}  // namespace orvalis::platform

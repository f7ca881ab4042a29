#pragma once

// Word from the system that the computer's IPv4 addresses may have changed
// (a cable plugged in, a new DHCP lease, Wi-Fi joined or left), so that the
// address shown to the user can be read again instead of polled. Windows:
// NotifyUnicastIpAddressChange and NotifyRouteChange2 (iphlpapi), callbacks
// on a thread of the system's pool. Linux: a netlink route socket subscribed
// to the IPv4 address and route groups, read on a thread of its own. A
// notification says only that something changed; the caller reads the
// address again itself.

#include <functional>
#include <memory>
#include <string>

namespace orvalis::platform {

// What a notifier reports.
enum class AddressEvent {
    // The addresses or routes may have changed: read the address again.
    changed,
    // The notifications ended (the system's channel failed); nothing more
    // will come, so the caller polls from now on.
    lost,
};

class AddressChangeNotifier {
public:
    // Runs on the notifier's thread (never the caller's), once per batch of
    // changes the system reports; it should only hand the news on.
    using Callback = std::function<void(AddressEvent)>;

    // Starts listening; null with `error` set when the system offers no
    // notification (the caller then polls).
    static std::unique_ptr<AddressChangeNotifier> start(Callback on_change, std::string& error);

    // Stops listening. Returns once no callback runs any more and none will;
    // a callback in progress is waited for, the rest is bounded by the
    // notifier's own short wake-up interval. Never call it from the callback.
    virtual ~AddressChangeNotifier() = default;

    AddressChangeNotifier(const AddressChangeNotifier&) = delete;
    AddressChangeNotifier& operator=(const AddressChangeNotifier&) = delete;

protected:
    AddressChangeNotifier() = default;
};

}  // namespace orvalis::platform

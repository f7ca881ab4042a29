#pragma once

// Discovery of the PC's IPv4 address on the local network: the address a
// printer has to be told, and the one some servers announce. A chain of
// methods, each tried only when the previous one gave no acceptable address:
//   1. the cached result, when it is fresh enough;
//   2. a route probe towards 8.8.8.8 (a UDP connect, which sends nothing, only
//      makes the system pick the outgoing interface), accepted when private;
//   3. the computer's own host name resolved, accepted when private;
//   4. the first private IPv4 address on the network interfaces;
//   5. a last route probe towards 1.1.1.1, accepted whatever it gives;
//   6. kUnknownAddress.
// Logs through the logger "orvalis_receiver.network".

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// What get_local_ip returns when no method found an address.
inline constexpr const char* kUnknownAddress = "알 수 없음";
// Seconds a discovered address stays valid for callers that use the cache.
inline constexpr double kDefaultAddressCacheTimeout = 60.0;

// The PC's LAN address in dotted-decimal form, or kUnknownAddress. With
// `use_cache` false the cache is not consulted, but a successful discovery
// still refreshes it. Thread-safe; never throws.
std::string get_local_ip(bool use_cache = true, double cache_timeout = kDefaultAddressCacheTimeout);

// True when the first two numbers of a four-part dotted text are 10.x,
// 172.16-31 or 192.168 (RFC 1918). The last two parts are not examined.
bool is_private_ip(std::string_view text);

// Result of one probe: an address, or the reason there is none.
struct ProbeResult {
    std::string address;  // empty when the probe failed
    std::string error;    // why it failed

    static ProbeResult found(std::string address) { return {std::move(address), {}}; }
    static ProbeResult failed(std::string error) { return {{}, std::move(error)}; }
    bool ok() const { return !address.empty(); }
};

// Result of listing the network interfaces' IPv4 addresses.
struct InterfaceScanResult {
    enum class Status { ok, unsupported, failed };
    Status status = Status::ok;
    std::vector<std::string> addresses;  // in the order the system lists them
    std::string error;                   // with Status::failed
};

// The system facilities the discovery uses, replaceable for tests. A probe
// may throw; the discovery then treats the exception's text as its reason.
struct AddressProbes {
    // Opens an IPv4 UDP socket, connects it to target:port (a timeout in
    // seconds when positive), reads the socket's own address and closes it.
    std::function<ProbeResult(const std::string& target, int port, double timeout_seconds)> route_probe;
    // Resolves the computer's own host name to one IPv4 address.
    std::function<ProbeResult()> host_name_probe;
    // Lists the IPv4 addresses of every network interface.
    std::function<InterfaceScanResult()> interface_scan;
    // Wall-clock time in seconds.
    std::function<double()> clock;

    // The real facilities of this system.
    static AddressProbes system();
};

// The discovery chain with its own cache. get_local_ip uses one process-wide
// instance built on AddressProbes::system(); tests build their own.
// Thread-safety: the cache (address, time) is read and written under mutex_;
// the probes run outside it, so concurrent callers may probe at once.
class LocalAddressFinder {
public:
    explicit LocalAddressFinder(AddressProbes probes);

    std::string get_local_ip(bool use_cache = true, double cache_timeout = kDefaultAddressCacheTimeout);

private:
    std::string discover(bool use_cache);
    void store(const std::string& address);

    const AddressProbes probes_;
    std::mutex mutex_;
    std::string cached_address_;
    double cached_time_ = 0.0;
};

}  // namespace orvalis

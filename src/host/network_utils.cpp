#include "network_utils.h"

#include "log/logger.h"

#include "platform/local_addresses.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

namespace orvalis {
namespace {

constexpr const char* kLoggerName = "orvalis_receiver.network";

// Targets of the two route probes. Connecting a UDP socket only selects the
// route; no datagram is ever sent to them.
constexpr const char* kRouteProbeTarget = "8.8.8.8";
constexpr const char* kLastRouteProbeTarget = "1.1.1.1";
constexpr int kRouteProbePort = 80;
constexpr double kRouteProbeTimeout = 2.0;

Logger network_log() { return get_logger(kLoggerName); }

// Runs one probe; an exception counts as a failure with its text as reason.
template <typename Result, typename Call>
Result guarded(Call&& call, Result (*from_error)(std::string)) {
    try {
        return call();
    } catch (const std::exception& e) {
        return from_error(e.what());
    } catch (...) {
        return from_error("unknown error");
    }
}

ProbeResult probe_error(std::string text) { return ProbeResult::failed(std::move(text)); }

InterfaceScanResult scan_error(std::string text) {
    InterfaceScanResult r;
    r.status = InterfaceScanResult::Status::failed;
    r.error = std::move(text);
    return r;
}

// ---- The system's probes, through the platform layer --------------------

ProbeResult system_route_probe(const std::string& target, int port, double timeout_seconds) {
    auto found = platform::route_source_address(target, port, timeout_seconds);
    return found.address.empty() ? ProbeResult::failed(found.error) : ProbeResult::found(found.address);
}

ProbeResult system_host_name_probe() {
    auto found = platform::host_name_address();
    return found.address.empty() ? ProbeResult::failed(found.error) : ProbeResult::found(found.address);
}

InterfaceScanResult system_interface_scan() {
    auto found = platform::interface_addresses();
    if (!found.ok) return scan_error(found.error);
    InterfaceScanResult result;
    result.addresses = std::move(found.addresses);
    return result;
}

double system_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

LocalAddressFinder& process_finder() {
    static LocalAddressFinder* finder = new LocalAddressFinder(AddressProbes::system());  // used until exit
    return *finder;
}

}  // namespace

AddressProbes AddressProbes::system() {
    return AddressProbes{system_route_probe, system_host_name_probe, system_interface_scan, system_clock_seconds};
}

LocalAddressFinder::LocalAddressFinder(AddressProbes probes) : probes_(std::move(probes)) {}

std::string LocalAddressFinder::get_local_ip(bool use_cache, double cache_timeout) {
    if (use_cache) {
        double now = probes_.clock();
        std::lock_guard lock(mutex_);
        if (!cached_address_.empty() && now - cached_time_ < cache_timeout) return cached_address_;
    }
    return discover(use_cache);
}

void LocalAddressFinder::store(const std::string& address) {
    double now = probes_.clock();
    std::lock_guard lock(mutex_);
    cached_address_ = address;
    cached_time_ = now;
}

std::string LocalAddressFinder::discover(bool use_cache) {
    auto log = network_log();

    // Route probe: the address of the interface the default route uses.
    ProbeResult routed = guarded(
        [&] { return probes_.route_probe(kRouteProbeTarget, kRouteProbePort, kRouteProbeTimeout); }, probe_error);
    if (routed.ok() && is_private_ip(routed.address)) {
        store(routed.address);
        return routed.address;
    }
    if (routed.ok()) {
        log->warn("비정상적인 IP 주소 감지: {}, 대체 방법 시도", routed.address);
        routed.error = "Invalid private IP";
    }
    log->warn("외부 연결을 통한 IP 확인 실패: {}, 대체 방법 시도", routed.error);

    // The computer's own host name; loopback addresses are never private.
    ProbeResult named = guarded([&] { return probes_.host_name_probe(); }, probe_error);
    if (named.ok() && is_private_ip(named.address)) {
        store(named.address);
        return named.address;
    }
    if (named.ok()) {
        log->warn("호스트명 IP도 비정상적: {}, 인터페이스 검색 시도", named.address);
        named.error = "Invalid hostname IP";
    }
    log->warn("호스트명으로 IP 가져오기 실패: {}, 인터페이스 검색 시도", named.error);

    // The first private address on any interface, in the system's order.
    InterfaceScanResult scan = guarded([&] { return probes_.interface_scan(); }, scan_error);
    switch (scan.status) {
        case InterfaceScanResult::Status::ok:
            for (const std::string& address : scan.addresses) {
                if (!is_private_ip(address)) continue;
                if (!use_cache) log->info("인터페이스에서 IP 주소 확인: {}", address);
                store(address);
                return address;
            }
            break;
        case InterfaceScanResult::Status::unsupported:
            log->warn("이 시스템에서는 네트워크 인터페이스 목록을 가져올 수 없음, 기본 방법 사용");
            break;
        case InterfaceScanResult::Status::failed:
            log->warn("인터페이스 검색 실패: {}", scan.error);
            break;
    }

    // Last route probe: whatever address the system picks is taken as it is.
    ProbeResult last =
        guarded([&] { return probes_.route_probe(kLastRouteProbeTarget, kRouteProbePort, 0.0); }, probe_error);
    if (last.ok()) {
        log->warn("마지막 방법으로 IP 확인: {}", last.address);
        store(last.address);
        return last.address;
    }

    log->error("모든 IP 확인 방법 실패, 알 수 없음 반환");
    return kUnknownAddress;
}

bool is_private_ip(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return false;

    auto read_number = [](std::string_view part, long& value) {
        const char* end = part.data() + part.size();
        auto [ptr, ec] = std::from_chars(part.data(), end, value);
        return ec == std::errc() && ptr == end;
    };
    long first = 0;
    long second = 0;
    if (!read_number(parts[0], first) || !read_number(parts[1], second)) return false;

    if (first == 10) return true;
    if (first == 172 && second >= 16 && second <= 31) return true;
    return first == 192 && second == 168;
}

std::string get_local_ip(bool use_cache, double cache_timeout) {
    try {
        return process_finder().get_local_ip(use_cache, cache_timeout);
    } catch (...) {
        // Only an allocation failure or a failing logger can get here.
        return kUnknownAddress;
    }
}

}  // namespace orvalis

/*
 * Gathers one server's values for a printer's address book from the settings store, the caller's
 * fingerprint and this PC's network interfaces. read_printer_settings() picks the settings section
 * for the server, lets printer_addresses() filter and order the addresses, and falls back to a
 * default port where the stored one is unusable. No state is kept between calls.
 */
#include "ui/printer_settings.h"

#include "config/settings_manager.h"
#include "platform/local_addresses.h"

#include <algorithm>

namespace orvalis {

namespace {

using activity::ServerType;

int default_port(ServerType server) { return server == ServerType::sftp ? 22 : 21; }

// rfind() limited to position 0 can match only at the start, so the rest of the text is not
// searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

const char* settings_section(ServerType server) {
    switch (server) {
    case ServerType::ftp:
        return "ftp";
    case ServerType::ftps:
        return "ftps";
    case ServerType::sftp:
        return "sftp";
    }
    return "ftp";
}

std::vector<std::string> printer_addresses(const std::string& first, const std::vector<std::string>& interfaces) {
    std::vector<std::string> out;
    const auto add = [&out](const std::string& address) {
        if (platform::ip_address_octets(address).size() != 4) return;  // "알 수 없음", or nothing
        if (starts_with(address, "127.") || starts_with(address, "169.254.") || address == "0.0.0.0") return;
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    };
    add(first);
    for (const auto& address : interfaces) add(address);
    return out;
}

PrinterSettings read_printer_settings(const SettingsManager& settings, ServerType server, bool running,
                                      const std::string& shown_address, const std::string& key_fingerprint) {
    const std::string section = settings_section(server);
    PrinterSettings out;
    out.server = server;
    out.running = running;
    const platform::InterfaceAddresses interfaces = platform::interface_addresses();
    out.addresses = printer_addresses(shown_address, interfaces.addresses);
    out.host_name = platform::host_name();
    const std::optional<long long> port = settings.get_int(section, "port");
    // The range is checked before narrowing to int; a stored 70000, like a missing port, gives 22
    // for SFTP and 21 otherwise.
    out.port = port && *port > 0 && *port < 65536 ? static_cast<int>(*port) : default_port(server);
    out.user = settings.get_string(section, "username");
    out.password = settings.get_string(section, "password");
    out.anonymous = server == ServerType::ftp && settings.get_bool(section, "allow_anonymous", false);
    if (server == ServerType::ftps) out.certificate_fingerprint = key_fingerprint;
    if (server == ServerType::sftp) out.host_key_fingerprint = key_fingerprint;
    return out;
}

}  // namespace orvalis

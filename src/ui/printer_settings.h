#pragma once

// The values a user types into a printer's address book so that it sends its
// scans to this PC: the PC's addresses and name, the port, the account, the
// path, and the fingerprints a printer may show before it trusts the server.
// The activity window's "프린터 설정값" panel shows a PrinterSettings; where
// the values come from is a function of the caller's, so the panel depends
// on nothing but this struct. read_printer_settings() is the program's own
// source: the settings store, the servers' key files and the network
// interfaces. No Qt.

#include "activity/server_event.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

class SettingsManager;

struct PrinterSettings {
    activity::ServerType server = activity::ServerType::ftp;
    // Whether the server runs now (else the values are the ones it will use
    // when started).
    bool running = false;
    // The PC's LAN addresses, the one the server's tab shows first.
    std::vector<std::string> addresses;
    // The PC's name, which some printers take instead of an address.
    std::string host_name;
    int port = 21;
    std::string user;
    std::string password;
    // FTP's anonymous mode: any user name and password are taken.
    bool anonymous = false;
    // FTPS: the certificate's SHA-256 fingerprint ("AB:CD:..."); empty while
    // there is none yet.
    std::string certificate_fingerprint;
    // SFTP: the host key's fingerprint ("SHA256:..."); empty while there is
    // none yet.
    std::string host_key_fingerprint;
};

// What the panel asks for: the values of the server to show, or nothing
// when there is no server to show (no manager for the tab).
using PrinterSettingsSource = std::function<std::optional<PrinterSettings>()>;

// One server's values from the settings store (its section's port,
// username, password, allow_anonymous), `key_fingerprint` (its manager's,
// empty while there is none) in the field of the server's kind, and the PC's
// addresses with `shown_address` first.
PrinterSettings read_printer_settings(const SettingsManager& settings, activity::ServerType server, bool running,
                                      const std::string& shown_address, const std::string& key_fingerprint);

// The addresses to offer a printer: `first` (unless it is no address), then
// the other IPv4 addresses of the interfaces, each once, without loopback
// (127.x) and link-local (169.254.x) ones, which no printer on the LAN can
// reach.
std::vector<std::string> printer_addresses(const std::string& first, const std::vector<std::string>& interfaces);

// "ftp", "ftps", "sftp": the server's settings section.
const char* settings_section(activity::ServerType server);

}  // namespace orvalis

#pragma once

namespace orvalis {

class SettingsManager;

// Runs one server without window, tray or dialog until SIGINT or SIGTERM,
// then stops it the normal way. `server` is "ftp", "ftps", "sftp" or empty
// (the server of the last active tab). Returns the process exit code.
int run_headless(SettingsManager& settings, const char* server);

// Asks a running run_headless() to stop its server and return. Thread-safe.
void request_headless_quit();

}  // namespace orvalis

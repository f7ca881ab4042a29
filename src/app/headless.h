#pragma once

#include "receive/upload_receipt.h"

namespace orvalis {

class SettingsManager;

// Runs one server without window, tray or dialog until SIGINT or SIGTERM
// (on Windows a console control event, a log-off or a shutdown), then stops
// it the normal way. `server` is "ftp", "ftps", "sftp" or empty
// (the server of the last active tab). Returns the process exit code.
// In startup mode (`startup`) it serves what the window's restore at a
// start with --startup would start: the last active tab's server when its
// run state is set, and nothing (exit code 0) otherwise, whatever `server`
// says; at the end the server is closed as a log-off closes it, so the run
// state stays for the next start. `receipts`, when given, hears of every
// file the server receives.
int run_headless(SettingsManager& settings, const char* server, bool startup = false, ReceiptListener receipts = {});

// Asks a running run_headless() to stop its server and return. Thread-safe.
void request_headless_quit();

// The whole headless program (`--headless [--server ftp|ftps|sftp]`, or
// `--headless --startup` for the startup mode of run_headless):
// termination signals, the end of the session, logging, the settings store,
// run_headless(); ends the process with its exit code. Call it before any other thread is started.
[[noreturn]] void headless_main(int argc, char** argv, ReceiptListener receipts = {});

}  // namespace orvalis

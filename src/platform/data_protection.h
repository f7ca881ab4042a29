#pragma once

// Protection of secrets at rest for the current user (Windows: DPAPI, current
// user, no entropy; here: AES-256-GCM with a random per-user key kept in a
// file of mode 0600 under the per-user settings folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::platform {

// The protected blob for `plain`, or nullopt when protection is unavailable
// (for example the key file cannot be created).
std::optional<std::string> protect_data(std::string_view plain);

// The plain text of a blob made by protect_data for this user; nullopt for
// anything else (foreign, tampered or not a blob at all).
std::optional<std::string> unprotect_data(std::string_view blob);

// True when the key file exists but yields no key (cut short, not a regular
// file, not readable): protect_data then fails until it is set aside.
bool protection_key_damaged();

// Moves a damaged key file aside as "<key file>.broken-<time>" (mode 0600),
// so that the next protect_data makes a new key. Returns where it went;
// nullopt when the key is not damaged or could not be moved.
std::optional<std::filesystem::path> set_aside_damaged_key();

}  // namespace orvalis::platform

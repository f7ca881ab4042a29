#pragma once

// The folder of links that with_links.sh makes on this machine (see there),
// and the paths under its receive folder that must be found inside or
// outside it, for each confinement check.

#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// The folder with_links.sh passed as the last argument.
extern std::filesystem::path g_link_folder;

class LinkFolder : public ::testing::Test {
protected:
    static bool under_wine() {
#ifdef _WIN32
        return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
        return false;
#endif
    }
    // Wine reports no final name for a path past the classic length limit
    // (its GetFinalPathNameByHandleW has a buffer of that size), so there
    // such paths cannot be resolved and are refused.
    static bool long_names_unresolvable() { return under_wine(); }
    // Wine shows a Windows program no link of this machine whose target is
    // missing: such a name reads as one that does not exist at all.
    static bool links_to_nothing_hidden() { return under_wine(); }
    static std::filesystem::path outside() { return g_link_folder / "outside"; }
    static std::filesystem::path root() { return g_link_folder / "Scan" / orvalis::platform::utf8_path("받은 문서"); }
    // Where names are equal whatever their letter case (Windows), the
    // receive folder as a user may type it, "SCAN" for the folder "Scan".
    static bool names_ignore_case() { return std::filesystem::exists(g_link_folder / "SCAN"); }
    static std::filesystem::path typed_root() {
        return names_ignore_case() ? g_link_folder / "SCAN" / orvalis::platform::utf8_path("받은 문서") : root();
    }
};

// The four long folder names with_links.sh makes.
#define LEVEL "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
#define DEEP LEVEL "/" LEVEL "/" LEVEL "/" LEVEL

struct LinkCase {
    const char* path;  // UTF-8, relative to the receive folder, '/'-separated
    bool inside;
};

inline constexpr LinkCase link_cases[] = {
    {"", true},
    {"하위 폴더", true},
    {"새 폴더/새 문서.pdf", true},  // nothing of it exists yet
    {"안", true},                   // a link that stays inside
    {"안/스캔.pdf", true},
    {"밖", false},  // a link that leads out
    {"밖/secret.txt", false},
    {"밖/새 문서.pdf", false},
    {"밖/없는 폴더/깊은 문서.pdf", false},
    {"하위 폴더/../밖/secret.txt", false},
};

// Paths past the classic 260-character limit of Windows paths.
inline constexpr LinkCase deep_link_cases[] = {
    {DEEP, true},
    {DEEP "/새 문서.pdf", true},
    {DEEP "/밖/secret.txt", false},
    {DEEP "/밖/없는 폴더/깊은 문서.pdf", false},
};

// Paths through a link that leads nowhere (to itself): where they lead
// cannot be found out, so no check may let them through.
inline constexpr const char* unresolvable_paths[] = {"고리", "고리/스캔.pdf", "고리/없는 폴더/깊은 문서.pdf"};

// Paths through links whose targets are missing: where they lead is where
// a file made through them would land.
inline constexpr LinkCase dangling_link_cases[] = {
    {"끊긴 밖", false},
    {"상대 밖", false},
    {"사슬", false},
    {"없는 밖 폴더", false},
    {"없는 밖 폴더/새 문서.pdf", false},
    {"하위 폴더/../사슬", false},
    {"끊긴 안", true},
};

// The one path-confinement function of the SFTP service, on its own: every
// client path maps inside the receive folder or is refused.

#include "platform/utf8_path.h"
#include "sftp/sftp_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using orvalis::sftp::canonicalize_path;
using orvalis::sftp::map_client_path;
using orvalis::sftp::path_is_inside;

TEST(SftpPath, CanonicalizeResolvesDotsAndNeverClimbsAboveRoot) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "/"},
        {".", "/"},
        {"/", "/"},
        {"//", "/"},
        {"..", "/"},
        {"/..", "/"},
        {"../../etc/passwd", "/etc/passwd"},
        {"/../report.pdf", "/report.pdf"},
        {"report.pdf", "/report.pdf"},
        {"a/./b//c/", "/a/b/c"},
        {"a/b/../c", "/a/c"},
        {"a/../../..", "/"},
        {"C:/scan/a.pdf", "/C:/scan/a.pdf"},
        {"...", "/..."},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalize_path(c.in), c.out) << "input: " << c.in;
}

// An absolute receive folder of this system, and the place of a path
// written with "/" below it.
#ifdef _WIN32
const fs::path kRoot = "C:\\srv\\scan";
#else
const fs::path kRoot = "/srv/scan";
#endif
fs::path below_root(const char* relative) {
    return *relative ? (kRoot / orvalis::platform::utf8_path(relative)).make_preferred() : kRoot;
}

TEST(SftpPath, MapsClientPathsIntoTheReceiveFolder) {
    const struct {
        const char* in;
        const char* out;  // below the receive folder
    } cases[] = {
        {"/", ""},
        {".", ""},
        {"", ""},
        {"report.pdf", "report.pdf"},
        {"/report.pdf", "report.pdf"},
        {"/../report.pdf", "report.pdf"},
        {"../../etc/passwd", "etc/passwd"},
        {"scans/may/a.pdf", "scans/may/a.pdf"},
        {"//x//y/", "x/y"},
        {"스캔/보고서.pdf", "스캔/보고서.pdf"},
#ifndef _WIN32
        // A backslash is an ordinary character of a file name here.
        {"..\\..\\etc", "..\\..\\etc"},
#endif
    };
    for (const auto& c : cases) {
        auto mapped = map_client_path(kRoot, c.in);
        ASSERT_TRUE(mapped.has_value()) << "input: " << c.in;
        EXPECT_EQ(*mapped, below_root(c.out)) << "input: " << c.in;
    }
}

#ifdef _WIN32
TEST(SftpPath, BackslashesSeparateOnWindowsAndCannotClimbOut) {
    // The system takes "\" as a separator: a name the client's canonical
    // form kept whole may still climb, and confinement refuses it.
    for (const char* p : {"..\\..\\etc", "a\\..\\..\\x", "\\..\\scan2\\a.pdf"})
        EXPECT_FALSE(map_client_path(kRoot, p).has_value()) << p;
    auto mapped = map_client_path(kRoot, "sub\\a.pdf");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, below_root("sub/a.pdf"));
}
#endif

TEST(SftpPath, DrivePathsStandForThemselvesAndMustStillLieInside) {
    EXPECT_FALSE(map_client_path(kRoot, "C:/scan/a.pdf").has_value());
    EXPECT_FALSE(map_client_path(kRoot, "/C:/scan/a.pdf").has_value());
    EXPECT_FALSE(map_client_path("D:\\in", "C:/scan/a.pdf").has_value());
#ifdef _WIN32
    // A drive path inside the receive folder names the same file as the
    // path below it.
    for (const char* p : {"C:/srv/scan/a.pdf", "/C:/srv/scan/a.pdf"}) {
        auto mapped = map_client_path(kRoot, p);
        ASSERT_TRUE(mapped.has_value()) << p;
        EXPECT_EQ(*mapped, below_root("a.pdf")) << p;
    }
    EXPECT_FALSE(map_client_path(kRoot, "C:/srv/scan2/a.pdf").has_value());
#else
    // On this system "C:/scan/a.pdf" is not an absolute path; standing for
    // itself it lies outside any absolute receive folder.
    EXPECT_FALSE(map_client_path("C:\\scan", "C:/scan/a.pdf").has_value());
    // A receive folder given relative to the working directory as "C:/scan"
    // does contain it: the rule is applied, confinement decides.
    auto mapped = map_client_path("C:/scan", "C:/scan/a.pdf");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, (fs::current_path() / "C:/scan/a.pdf").lexically_normal());
#endif
}

TEST(SftpPath, PathsWithNulAreRefused) {
    // The system call would stop at the NUL: "..\0" would be checked as a
    // name inside the folder but used as the folder's parent.
    using namespace std::string_view_literals;
    for (std::string_view p : {"..\0"sv, "a\0/../../x"sv, "\0"sv, "report.pdf\0.txt"sv})
        EXPECT_FALSE(map_client_path(kRoot, p).has_value()) << p.size();
}

TEST(SftpPath, InsideIsDecidedComponentByComponent) {
    const struct {
        const char* root;
        const char* candidate;
        bool inside;
    } cases[] = {
        {"/srv/scan", "/srv/scan", true},
        {"/srv/scan/", "/srv/scan", true},
        {"/srv/scan", "/srv/scan/a", true},
        {"/srv/scan", "/srv/scan2", false},
        {"/srv/scan", "/srv/scan2/a", false},
        {"/srv/scan", "/srv", false},
        {"/srv/scan", "/srv/scan/../x", false},
        {"/srv/scan", "/srv/scan/a/../b", true},
        {"/", "/anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_is_inside(c.root, c.candidate), c.inside) << c.root << " vs " << c.candidate;
}

TEST(SftpPath, RelativeReceiveFolderIsTakenFromTheWorkingDirectory) {
    auto mapped = map_client_path("recv", "/../../x.pdf");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, (fs::current_path() / "recv" / "x.pdf").lexically_normal());
}

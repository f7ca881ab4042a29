// The one path-confinement function of the SFTP service, on its own: every
// client path maps inside the receive folder or is refused.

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

TEST(SftpPath, MapsClientPathsIntoTheReceiveFolder) {
    const fs::path root = "/srv/scan";
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/srv/scan"},
        {".", "/srv/scan"},
        {"", "/srv/scan"},
        {"report.pdf", "/srv/scan/report.pdf"},
        {"/report.pdf", "/srv/scan/report.pdf"},
        {"/../report.pdf", "/srv/scan/report.pdf"},
        {"../../etc/passwd", "/srv/scan/etc/passwd"},
        {"scans/may/a.pdf", "/srv/scan/scans/may/a.pdf"},
        {"//x//y/", "/srv/scan/x/y"},
        // A backslash is an ordinary character of a file name here.
        {"..\\..\\etc", "/srv/scan/..\\..\\etc"},
    };
    for (const auto& c : cases) {
        auto mapped = map_client_path(root, c.in);
        ASSERT_TRUE(mapped.has_value()) << "input: " << c.in;
        EXPECT_EQ(mapped->string(), c.out) << "input: " << c.in;
    }
}

TEST(SftpPath, DrivePathsStandForThemselvesAndMustStillLieInside) {
    // On this system "C:/scan/a.pdf" is not an absolute path; standing for
    // itself it lies outside any absolute receive folder.
    EXPECT_FALSE(map_client_path("/srv/scan", "C:/scan/a.pdf").has_value());
    EXPECT_FALSE(map_client_path("/srv/scan", "/C:/scan/a.pdf").has_value());
    EXPECT_FALSE(map_client_path("C:\\scan", "C:/scan/a.pdf").has_value());
    EXPECT_FALSE(map_client_path("D:\\in", "C:/scan/a.pdf").has_value());
    // A receive folder given relative to the working directory as "C:/scan"
    // does contain it: the rule is applied, confinement decides.
    auto mapped = map_client_path("C:/scan", "C:/scan/a.pdf");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, (fs::current_path() / "C:/scan/a.pdf").lexically_normal());
}

TEST(SftpPath, PathsWithNulAreRefused) {
    // The system call would stop at the NUL: "..\0" would be checked as a
    // name inside the folder but used as the folder's parent.
    using namespace std::string_view_literals;
    for (std::string_view p : {"..\0"sv, "a\0/../../x"sv, "\0"sv, "report.pdf\0.txt"sv})
        EXPECT_FALSE(map_client_path("/srv/scan", p).has_value()) << p.size();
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

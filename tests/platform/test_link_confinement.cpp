// Links placed in the receive folder (by a local user or another program;
// clients cannot make any) must not lead a client out of it: the platform
// layer's resolution of links and the FTP engine's confinement check.
// The SFTP service's check is in test_link_confinement_sftp.cpp.

#include "link_fixture.h"

#include "ftp/engine/filesystem.h"
#include "platform/real_path.h"

#include <cstdio>

namespace fs = std::filesystem;
using orvalis::platform::path_is_within;
using orvalis::platform::real_path;
using orvalis::platform::utf8_path;

fs::path g_link_folder;

namespace {

std::string utf8_text(const fs::path& p) {
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

TEST_F(LinkFolder, RealPathFollowsLinksOfTheExistingPart) {
    const auto real_root = real_path(typed_root());
    ASSERT_TRUE(real_root.has_value());
    EXPECT_TRUE(path_is_within(*real_path(root()), *real_root));
    for (const auto& c : link_cases) {
        const auto real = real_path(typed_root() / utf8_path(c.path));
        ASSERT_TRUE(real.has_value()) << c.path;
        EXPECT_EQ(path_is_within(*real_root, *real), c.inside) << c.path << " -> " << utf8_text(*real);
    }
    // A link leads where its target is.
    const auto secret = real_path(root() / utf8_path("밖/secret.txt"));
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(path_is_within(*real_path(outside()), *secret)) << utf8_text(*secret);
    // What does not exist yet keeps the names it was given.
    const auto fresh = real_path(root() / utf8_path("새 폴더/새 문서.pdf"));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(utf8_text(fresh->filename()), "새 문서.pdf");
    EXPECT_EQ(utf8_text(fresh->parent_path().filename()), "새 폴더");
}

TEST_F(LinkFolder, PathIsWithinComparesWholeNames) {
    const struct {
        const char* root;
        const char* candidate;
        bool inside;
    } cases[] = {
        {"/srv/받은 문서", "/srv/받은 문서", true},
        {"/srv/받은 문서", "/srv/받은 문서/하위/a.pdf", true},
        {"/srv/받은 문서/", "/srv/받은 문서/a.pdf", true},
        {"/srv/받은 문서", "/srv/받은 문서2", false},  // a sibling whose name starts alike
        {"/srv/받은 문서", "/srv", false},
        {"/srv/받은 문서", "/etc/passwd", false},
        {"/", "/srv/a.pdf", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_is_within(utf8_path(c.root), utf8_path(c.candidate)), c.inside) << c.root << " | " << c.candidate;
    }
    // Letter case counts only where the file system counts it.
    EXPECT_EQ(path_is_within(utf8_path("/Srv/Scan"), utf8_path("/srv/SCAN/a.pdf")), names_ignore_case());
}

TEST_F(LinkFolder, FtpValidpathRefusesLinksThatLeadOut) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    for (const auto& c : link_cases) {
        EXPECT_EQ(afs.validpath(afs.ftp2fs(std::string("/") + c.path)), c.inside) << c.path;
    }
}

TEST_F(LinkFolder, LongPathsAreResolvedAndTheirLinksFollowed) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    const auto real_root = real_path(typed_root());
    ASSERT_TRUE(real_root.has_value());
    for (const auto& c : deep_link_cases) {
        const bool inside = c.inside && !long_names_unresolvable();
        const auto real = real_path(typed_root() / utf8_path(c.path));
        EXPECT_EQ(real.has_value() && path_is_within(*real_root, *real), inside) << c.path;
        EXPECT_EQ(afs.validpath(afs.ftp2fs(std::string("/") + c.path)), inside) << c.path;
    }
}

TEST_F(LinkFolder, PathsWhoseLinksCannotBeFollowedAreRefused) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    for (const char* path : unresolvable_paths) {
        EXPECT_FALSE(real_path(typed_root() / utf8_path(path)).has_value()) << path;
        EXPECT_FALSE(afs.validpath(afs.ftp2fs(std::string("/") + path))) << path;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [gtest options] <folder made by with_links.sh>\n", argv[0]);
        return 2;
    }
    g_link_folder = fs::absolute(argv[argc - 1]);
    return RUN_ALL_TESTS();
}

// Links placed in the receive folder (by a local user or another program;
// clients cannot make any) must not lead a client out of it: the platform
// layer's resolution of links and the FTP engine's confinement check.
// The SFTP service's check is in test_link_confinement_sftp.cpp.

#include "link_fixture.h"

#include "ftp/engine/filesystem.h"
#include "platform/real_path.h"

#include <cstdio>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using orvalis::platform::path_is_within;
using orvalis::platform::real_path;
using orvalis::platform::utf8_path;

// Puts the same tables of paths to the platform layer's link resolution and to the FTP engine's
// path check, and expects both to judge each path alike. main stores the folder of links here
// before any test runs, because the fixture builds the receive folder and the outside folder from
// it at each call. The path tests only read that folder. The last test also opens files in it, and
// deletes the ones it makes so that the folder's contents are again what its own listings expect.
fs::path g_link_folder;

namespace {

// generic_u8string gives '/' between names on every platform, so the text can be compared and
// printed alike everywhere. Its char8_t units are copied one by one because they do not convert to
// std::string by themselves.
std::string utf8_text(const fs::path& p) {
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

void close_file(orvalis::platform::NativeFile file) {
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
#else
    ::close(static_cast<int>(file));
#endif
}

// Lists one level only. A link counts under its own name even when its target is missing, and a
// set makes the order of the listing irrelevant.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(utf8_text(entry.path().filename()));
    return names;
}

}  // namespace

TEST_F(LinkFolder, RealPathFollowsLinksOfTheExistingPart) {
    // The receive folder is resolved as well, since a resolved path can only be compared with a
    // root that went through the same resolution.
    const auto real_root = real_path(typed_root());
    ASSERT_TRUE(real_root.has_value());
    EXPECT_TRUE(path_is_within(*real_path(root()), *real_root));
    for (const auto& c : link_cases) {
        const auto real = real_path(typed_root() / utf8_path(c.path));
        // A path that leads out must still resolve: real_path only tells where it leads, and
        // path_is_within then judges that place.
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
    // A folder counts as within itself, and a '/' at the end of the root changes nothing.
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
        // ftp2fs maps the client's path, which starts at '/', below the root given above. The
        // empty entry thus becomes "/", the receive folder itself, and must be accepted.
        EXPECT_EQ(afs.validpath(afs.ftp2fs(std::string("/") + c.path)), c.inside) << c.path;
    }
}

TEST_F(LinkFolder, LongPathsAreResolvedAndTheirLinksFollowed) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    const auto real_root = real_path(typed_root());
    ASSERT_TRUE(real_root.has_value());
    for (const auto& c : deep_link_cases) {
        // Where long names cannot be resolved, even the entries that lie inside are expected to be
        // refused; those outside stay refused.
        const bool inside = c.inside && !long_names_unresolvable();
        const auto real = real_path(typed_root() / utf8_path(c.path));
        // A path without a resolution counts as not inside, and the && keeps the empty result from
        // being read.
        EXPECT_EQ(real.has_value() && path_is_within(*real_root, *real), inside) << c.path;
        EXPECT_EQ(afs.validpath(afs.ftp2fs(std::string("/") + c.path)), inside) << c.path;
    }
}

TEST_F(LinkFolder, PathsWhoseLinksCannotBeFollowedAreRefused) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    for (const char* path : unresolvable_paths) {
        // No value, rather than some partly followed path, is what lets a caller tell that the
        // target is unknown.
        EXPECT_FALSE(real_path(typed_root() / utf8_path(path)).has_value()) << path;
        EXPECT_FALSE(afs.validpath(afs.ftp2fs(std::string("/") + path))) << path;
    }
}

TEST_F(LinkFolder, LinksToMissingTargetsLeadToThoseTargets) {
    orvalis::ftp::AbstractedFS afs(utf8_text(typed_root()), nullptr);
    const auto real_root = real_path(typed_root());
    ASSERT_TRUE(real_root.has_value());
    for (const auto& c : dangling_link_cases) {
        // Where such links are hidden, "끊긴 밖" reads as a new name in the receive folder, so it is
        // expected inside although its entry says false.
        const bool inside = c.inside || links_to_nothing_hidden();
        const auto real = real_path(typed_root() / utf8_path(c.path));
        EXPECT_EQ(real.has_value() && path_is_within(*real_root, *real), inside) << c.path;
        EXPECT_EQ(afs.validpath(afs.ftp2fs(std::string("/") + c.path)), inside) << c.path;
    }
    if (links_to_nothing_hidden()) return;
    // Where a file made through the link would land, link after link.
    const auto real_outside = real_path(outside());
    ASSERT_TRUE(real_outside.has_value());
    EXPECT_EQ(real_path(root() / utf8_path("사슬")), *real_outside / utf8_path("없는 문서.pdf"));
    EXPECT_EQ(real_path(root() / utf8_path("상대 밖")), *real_outside / utf8_path("없는 상대.pdf"));
    // The link's name gives way to its target and the rest is kept: "없는 밖 폴더" becomes "없는 폴더"
    // below the outside folder, followed by "새 문서.pdf".
    EXPECT_EQ(real_path(root() / utf8_path("없는 밖 폴더/새 문서.pdf")),
              *real_outside / utf8_path("없는 폴더/새 문서.pdf"));
    EXPECT_EQ(real_path(root() / utf8_path("끊긴 안")), *real_root / utf8_path("하위 폴더/없는 안 문서.pdf"));
}

TEST_F(LinkFolder, FilesAreNeverCreatedThroughALink) {
    using orvalis::platform::FileAccess;
    using orvalis::platform::FileOpening;
    using orvalis::platform::open_file;
    // Opening for writing must refuse the link itself, while only_new finds the link's name
    // already taken, whatever the link points to.
    const struct {
        FileAccess access;
        FileOpening opening;
        std::errc refusal;  // {} when any error will do
    } opens[] = {
        {FileAccess::write, FileOpening::existing_or_new, std::errc::too_many_symbolic_link_levels},
        {FileAccess::append, FileOpening::existing_or_new, std::errc::too_many_symbolic_link_levels},
        {FileAccess::write, FileOpening::only_new, std::errc::file_exists},
        {FileAccess::write, FileOpening::existing, {}},
        {FileAccess::read, FileOpening::existing, {}},
    };
    // Links to nothing, outside and inside alike, and a file below a
    // folder that is missing outside.
    for (const char* link : {"끊긴 밖", "상대 밖", "사슬", "끊긴 안", "없는 밖 폴더/새 문서.pdf"}) {
        // "끊긴 안" is refused here too, although the path checks accept it: opening is stricter than
        // confinement.
        for (const auto& o : opens) {
            std::error_code ec;
            const auto file = open_file(typed_root() / utf8_path(link), o.access, o.opening, ec);
            EXPECT_FALSE(file.has_value()) << link;
            if (file) close_file(*file);
            // With a '/' in the name the link is a folder on the way, not the last name, so the
            // kind of error is left open.
            if (o.refusal != std::errc{} && std::string(link).find('/') == std::string::npos) {
                EXPECT_EQ(ec, std::make_error_code(o.refusal)) << link << ": " << ec.message();
            }
        }
    }
    // A refused opening could still have left an empty file at the target, so both folders that
    // the links point into are listed.
    EXPECT_EQ(names_in(outside()), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(names_in(root() / utf8_path("하위 폴더")), std::set<std::string>{});

    // Ordinary names: made when missing, opened when there, also through a
    // link to a folder inside.
    for (const char* name : {"새 문서.pdf", "안/통한 문서.pdf"}) {
        const fs::path path = typed_root() / utf8_path(name);
        std::error_code ec;
        auto file = open_file(path, FileAccess::write, FileOpening::existing_or_new, ec);
        ASSERT_TRUE(file.has_value()) << name << ": " << ec.message();
        close_file(*file);
        file = open_file(path, FileAccess::read, FileOpening::existing, ec);
        ASSERT_TRUE(file.has_value()) << name << ": " << ec.message();
        close_file(*file);
        // The file exists by now, so only_new must fail even for an ordinary name.
        EXPECT_FALSE(open_file(path, FileAccess::write, FileOpening::only_new, ec).has_value()) << name;
        EXPECT_EQ(ec, std::make_error_code(std::errc::file_exists)) << name;
    }
    // "안" leads to "하위 폴더", so the file made through it must appear there.
    EXPECT_TRUE(fs::is_regular_file(root() / utf8_path("하위 폴더/통한 문서.pdf")));
    // Left in place, this file would make the listing of "하위 폴더" above fail on the next run with
    // the same folder.
    fs::remove(root() / utf8_path("하위 폴더/통한 문서.pdf"));
    fs::remove(root() / utf8_path("새 문서.pdf"));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own options out of argv, so the last argument left is
    // the folder; with none left it would be the program's name.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [gtest options] <folder made by with_links.sh>\n", argv[0]);
        return 2;
    }
    g_link_folder = fs::absolute(argv[argc - 1]);
    return RUN_ALL_TESTS();
}

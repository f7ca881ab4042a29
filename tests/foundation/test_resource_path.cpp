#include "test_util.h"
#include "host/resource_path.h"

namespace fs = std::filesystem;

namespace {

class ResourcePathTest : public orvalis::test::TempHome {
protected:
    void SetUp() override {
        // The base goes first: it makes the root that these folders hang from.
        TempHome::SetUp();
        res = root / "res";
        cwd = root / "cwd";
        exe = root / "exe";
        for (auto& d : {res, cwd, exe}) fs::create_directories(d);
    }
    void touch(const fs::path& p) { write(p, "x"); }
    // A path as the lookup gives it: with the system's own separators.
    static std::string native(fs::path p) { return p.make_preferred().string(); }
    std::string lookup(const std::string& rel) { return orvalis::resource_path(rel, res, cwd, exe); }
    fs::path res, cwd, exe;
};

TEST_F(ResourcePathTest, ResourceFolderWinsOverExecutableFolder) {
    touch(res / "src/resources/icons/ico.png");
    touch(exe / "icons/ico.png");
    EXPECT_EQ(lookup("icons/ico.png"), native(res / "src/resources/icons/ico.png"));
}

TEST_F(ResourcePathTest, CandidateOrder) {
    struct Case {
        fs::path present;
    };
    const std::vector<fs::path> order = {res / "src/resources/imgs/a.png", res / "imgs/a.png",
                                         cwd / "src/resources/imgs/a.png", exe / "imgs/a.png",
                                         exe / "src/resources/imgs/a.png"};
    // Each candidate is found when it is the only one present.
    for (const auto& present : order) {
        // Removing a missing file is no error, so the first round, with nothing on disk yet, gets
        // through.
        for (const auto& p : order) fs::remove(p);
        touch(present);
        EXPECT_EQ(lookup("imgs/a.png"), native(present));
    }
}

TEST_F(ResourcePathTest, MissingGivesFirstCandidateAndTwoWarnings) {
    testing::internal::CaptureStdout();
    std::string got = lookup("imgs/none.png");
    std::string out = orvalis::testenv::lf_only(testing::internal::GetCapturedStdout());
    EXPECT_EQ(got, native(res / "src/resources/imgs/none.png"));
    EXPECT_NE(out.find(" - WARNING - resource_path - Resource not found, returning default path: " + got),
              std::string::npos);
    // The quote and comma after the path show that the default path leads the list and is not its
    // only entry.
    EXPECT_NE(out.find(" - WARNING - resource_path - Tried paths: ['" + got + "', "), std::string::npos);
}

TEST_F(ResourcePathTest, SeparatorsAndDotsNormalised) {
    touch(res / "src/resources/icons/ico.png");
    const std::string want = native(res / "src/resources/icons/ico.png");
    for (const char* rel : {"icons/ico.png", "icons\\ico.png", "icons//ico.png", "./icons/./ico.png",
                            "imgs/../icons/ico.png"})
        EXPECT_EQ(lookup(rel), want) << rel;
    // The doubled backslash counts as one separator, b/.. cancels out and the lone dot drops,
    // which leaves a/c/d.
    EXPECT_EQ(orvalis::normalize_relative_path("a\\\\b/../c/./d"), native("a/c/d"));
}

}  // namespace

namespace {

TEST_F(ResourcePathTest, ScaledScreensGetTheDoubleSizeRendering) {
    touch(res / "src/resources/imgs/find_bot.png");
    touch(res / "src/resources/imgs/find_bot@2x.png");
    touch(res / "src/resources/imgs/logo.png");  // no @2x rendering of this one
    const std::string find = lookup("imgs/find_bot.png");
    const std::string logo = lookup("imgs/logo.png");
    struct Case {
        std::string path;
        double ratio;
        std::string want;
    };
    const std::vector<Case> cases = {
        {find, 1.0, find},
        {find, 0.5, find},
        {find, 1.25, native(res / "src/resources/imgs/find_bot@2x.png")},
        {find, 1.5, native(res / "src/resources/imgs/find_bot@2x.png")},
        {find, 2.0, native(res / "src/resources/imgs/find_bot@2x.png")},
        {find, 3.0, native(res / "src/resources/imgs/find_bot@2x.png")},
        {logo, 2.0, logo},
        // A path the lookup gave for a missing file stays as it is.
        {lookup("imgs/none.png"), 2.0, native(res / "src/resources/imgs/none.png")},
    };
    for (const Case& c : cases) EXPECT_EQ(orvalis::resource_variant(c.path, c.ratio), c.want) << c.path << " x" << c.ratio;
}

}  // namespace

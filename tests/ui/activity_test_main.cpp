// The main of the activity window's tests: a QApplication on the offscreen
// platform with the program's font, every per-user folder in a temporary
// one. Built for Linux and for Windows (run under wine).

#include "host/resource_path.h"

#include "../support/test_env.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv) {
    namespace testenv = orvalis::testenv;
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef ORVALIS_TEST_BUILD_DIR
    // The resources are found through the working folder, as in the build tree.
    std::error_code ec;
    std::filesystem::current_path(ORVALIS_TEST_BUILD_DIR, ec);
#endif
    const std::filesystem::path home = testenv::make_temp_dir("orvalis-activity-");
    for (const char* name : {"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA"})
        testenv::set_env(name, home / name);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "APPDATA",
                             "LOCALAPPDATA", "PROGRAMDATA"})
        std::filesystem::create_directories(home / name);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own font, as the entry sets it.
    const int font = QFontDatabase::addApplicationFont(
        QString::fromStdString(orvalis::resource_path("NotoSansKR-Medium.ttf")));
    if (font >= 0 && !QFontDatabase::applicationFontFamilies(font).isEmpty())
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).first(), 9));
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec_remove;
    std::filesystem::remove_all(home, ec_remove);
    return rc;
}

// The main of the widget tests that run on Linux and under wine alike: a
// QApplication on the offscreen platform, the shipped resources found
// through the build folder, and the program's own font.

#include "host/resource_path.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef ORVALIS_TEST_BUILD_DIR
    // The resources are found through the working folder, as in the build tree.
    std::error_code ec;
    std::filesystem::current_path(ORVALIS_TEST_BUILD_DIR, ec);
#endif
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own font, so that the screenshots show the texts also
    // where the platform offers no font (offscreen under wine).
    const int font = QFontDatabase::addApplicationFont(
        QString::fromStdString(orvalis::resource_path("NotoSansKR-Medium.ttf")));
    if (font >= 0 && !QFontDatabase::applicationFontFamilies(font).isEmpty())
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).first(), 9));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

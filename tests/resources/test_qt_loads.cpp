// Loads the built resources the way the program does: through Qt's image
// readers and its application font database.
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString resources = QStringLiteral(ORVALIS_TEST_RESOURCES);

TEST(QtLoadsResources, EveryPngDecodes)
{
    int count = 0;
    for (const char* sub : {"imgs", "icons"}) {
        const QDir dir(resources + "/" + QLatin1String(sub));
        for (const QString& name : dir.entryList({"*.png"}, QDir::Files)) {
            const QImage image(dir.filePath(name));
            EXPECT_FALSE(image.isNull()) << sub << "/" << name.toStdString();
            ++count;
        }
    }
    EXPECT_GE(count, 15);
}

TEST(QtLoadsResources, IcoFilesGiveEverySize)
{
    struct Case {
        const char* file;
        QList<int> sides;
    };
    const Case cases[] = {
        {"icons/ico.ico", {16, 24, 32, 48, 64, 128, 256}},
        {"32x32.ico", {32}},
        {"16x16.ico", {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QImageReader reader(resources + "/" + c.file);
        ASSERT_EQ(reader.imageCount(), c.sides.size());
        QList<int> read;
        for (int i = 0; i < reader.imageCount(); ++i) {
            ASSERT_TRUE(reader.jumpToImage(i));
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << "entry " << i;
            EXPECT_EQ(image.width(), image.height());
            read << image.width();
        }
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, c.sides);
        EXPECT_FALSE(QIcon(resources + "/" + c.file).isNull());
    }
}

// The font is registered as the entry does it; a point-size-9 font of its
// first family must then be drawn with the shipped Medium face, not with an
// installed face of a similar family.
TEST(QtLoadsResources, FontRegistersAndIsTheFaceDrawn)
{
#ifndef ORVALIS_TEST_HAVE_FONT
    GTEST_SKIP() << "application font not built (source collection missing at configure time)";
#endif
    const int id = QFontDatabase::addApplicationFont(resources + "/NotoSansKR-Medium.ttf");
    ASSERT_GE(id, 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.first(), QStringLiteral("Noto Sans KR"));
    const QFontInfo info(QFont(families.first(), 9));
    EXPECT_EQ(info.family(), families.first());
    EXPECT_EQ(info.styleName(), QStringLiteral("Medium"));
}

} // namespace

int main(int argc, char** argv)
{
    // Keep fontconfig's cache and every other per-user file out of the real home.
    QTemporaryDir home;
    for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        qputenv(var, home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Looks for the catalogue among the program's resources, then in Qt's own folder, and installs the
 * first that loads. The translator and the path in use are function statics, so a repeated call
 * after a success returns at once.
 */
#include "ui/qt_translations.h"

#include "platform/utf8_path.h"
#include "log/logger.h"
#include "host/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include <filesystem>
#include <string>
#include <system_error>

namespace orvalis {

namespace {

constexpr const char* kCatalogue = "qtbase_ko.qm";

}  // namespace

QString install_qt_translations() {
    auto log = get_logger("main");
    // Lives as long as the application: Qt keeps only a pointer to it.
    static QTranslator translator;
    static QString in_use;
    if (!in_use.isEmpty()) return in_use;

    const std::string shipped = resource_path(std::string("translations/") + kCatalogue);
    std::error_code ec;
    QStringList candidates;
    // The error_code overload makes a failing lookup count as a missing file instead of throwing.
    if (std::filesystem::exists(platform::utf8_path(shipped), ec)) candidates << QString::fromStdString(shipped);
    candidates << QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QLatin1String(kCatalogue));

    for (const QString& path : candidates) {
        if (!translator.load(path)) continue;
        // A refused installation ends the search with in_use still empty, so a later call tries
        // again.
        if (!QCoreApplication::installTranslator(&translator)) break;
        log->info("Qt 한국어 번역 적용: {}", path.toStdString());
        in_use = path;
        return in_use;
    }
    log->warn("Qt 한국어 번역 파일({})을 찾지 못함 - Qt 기본 대화상자와 메뉴는 영어로 표시됩니다", kCatalogue);
    return {};
}

}  // namespace orvalis

/*
 * Finds an image file on disk and turns its path into style-sheet text; the two functions keep no
 * state.
 */
#include "ui/window_resources.h"

#include "host/resource_path.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace orvalis {

QString existing_resource(const char* relative) {
    const std::string path = resource_path(relative);
    std::error_code ec;
    // With the error code, a lookup that fails counts as absent instead of throwing.
    if (!std::filesystem::exists(platform::utf8_path(path), ec)) return {};
    return QString::fromStdString(path);
}

QString css_url(const QString& path) { return QStringLiteral("url(\"%1\")").arg(QString(path).replace('\\', '/')); }

}  // namespace orvalis

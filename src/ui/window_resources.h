#pragma once

// Image resources as the window's widgets and style sheets use them: found
// through the resource lookup (host/resource_path.h) and named in style
// sheets with forward slashes. GUI thread only.

#include <QString>

namespace orvalis {

// The resource's absolute path when the file is there, else empty.
QString existing_resource(const char* relative);

// `path` as a style sheet's url(...). Forward slashes, so that a Windows path
// reads the same in a style sheet.
QString css_url(const QString& path);

}  // namespace orvalis

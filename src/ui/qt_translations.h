#pragma once

// Qt's own texts (the text fields' context menus, the folder dialog, the
// buttons of message boxes) in Korean, like every other text of the program,
// whatever language the system is set to. Logs as "main".

#include <QString>

namespace orvalis {

// Loads Qt's Korean catalogue, qtbase_ko.qm, and installs it on the
// application: the copy shipped with the program (translations/ among the
// resources, found through resource_path) first, else the one of the Qt
// installation (QLibraryInfo's translations folder). Call on the GUI thread
// after the application object exists and before the first widget; a later
// call changes nothing. Returns the file in use, or an empty text, with a
// warning in the log, when neither loads: Qt then speaks English.
QString install_qt_translations();

}  // namespace orvalis

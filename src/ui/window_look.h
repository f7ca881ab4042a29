#pragma once

// What the main window adds to its look for the desktop it runs on and for
// those who read it through the accessibility interfaces (screen readers,
// automation, which on Linux read over AT-SPI and on Windows over UI
// Automation from the same Qt data): the names of the controls that show
// their text only in an image, the visible keyboard focus of the title-bar
// buttons, the corner shape on a desktop that does not compose windows, and
// the hint at a tab that cannot be opened while another server runs.
// GUI thread only.

#include <QString>

class QTabBar;
class QWidget;

namespace orvalis {

class CustomTitleBar;

// Accessible names and descriptions of the title bar and the tab bar, and
// the focus ring of the title-bar buttons.
void label_window_controls(CustomTitleBar& title_bar, QTabBar& tab_bar);

// Whether the desktop the application's windows are on composes windows
// (platform/compositing.h for Qt's window system).
bool desktop_composites_now();

// A window with rounded corners of `radius` drawn on a transparent
// background: where the desktop does not compose windows, its corners would
// come out black, so a mask of the rounded shape cuts them off; where it
// does, no mask (the corners stay smooth). Logs when the shape changes.
void shape_window_corners(QWidget& window, int radius, bool desktop_composites);

// A click on tab `clicked` was turned back because the server shown by
// `running_server` ("FTP") runs: a tooltip at that tab says why.
void explain_pinned_tab(QTabBar& tab_bar, int clicked, const QString& running_server);

}  // namespace orvalis

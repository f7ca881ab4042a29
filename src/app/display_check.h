#pragma once

#include <optional>

namespace orvalis {

// Asked before Qt is, which ends the process with an abort when it finds no
// display. Without one, a normal start ends with one line in Korean and
// English saying so and how to run the receiver without a window (exit
// code 2); a start in startup mode (--startup, the autostart entry) serves
// the server of the run state without a window instead, as
// `--headless --startup`, so a machine without a screen still receives
// after a restart. Returns the exit code when the program is to end, and
// nothing when Qt may open the window (a display answered, or the Qt
// platform chosen by -platform or QT_QPA_PLATFORM needs none).
std::optional<int> handle_missing_display(int argc, char** argv);

}  // namespace orvalis

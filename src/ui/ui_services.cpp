/*
 * Climbs from a widget's parent upwards until an ancestor implements MainWindowServices; a null
 * widget or no match gives null.
 */
#include "ui_services.h"

#include <QWidget>

namespace orvalis {

MainWindowServices* find_main_window(QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* services = dynamic_cast<MainWindowServices*>(w)) return services;
    }
    return nullptr;
}

}  // namespace orvalis

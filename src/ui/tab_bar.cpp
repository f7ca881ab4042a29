#include "ui/tab_bar.h"

#include "ui/window_resources.h"

#include <QEvent>
#include <QShowEvent>

namespace orvalis {

namespace {

const char* const kImageTabStyle =
    "QTabBar { background: transparent; border: none; }"
    "QTabBar::tab { background-color: #e8e8e8; color: #666666; font-weight: normal; font-size: 12px;"
    " border: 1px solid #d0d0d0; border-bottom: none; border-top-left-radius: 6px;"
    " border-top-right-radius: 6px; padding: 3px 16px 0px 16px; margin-right: 2px;"
    " min-width: 50px; max-width: 80px; height: 18px; }"
    "QTabBar::tab:hover { background-color: #f0f0f0; }"
    "QTabBar::tab:selected { background-color: white; color: #333333; font-weight: bold;"
    " border: 2px solid #d2d2d2; border-bottom: 2px solid white; padding: 2px 15px 0px 15px;"
    " margin-bottom: -2px; }";

const char* const kPlainTabStyle =
    "QTabBar { background: transparent; border: none; }"
    "QTabBar::tab { background-color: #d0d0d0; color: #666666; font-weight: normal; font-size: 12px;"
    " border: none; padding: 6px 20px 6px 20px; margin-right: 2px; min-width: 60px; max-width: 90px; }"
    "QTabBar::tab:selected { background-color: white; color: #333333; font-weight: bold; }";

}  // namespace

CustomTabBar::CustomTabBar(QWidget* parent) : QTabBar(parent) {
    setObjectName("customTabBar");
    setDrawBase(false);
    setExpanding(false);
    setFixedHeight(25);
    // Three short tabs always fit: no scroll arrows, no elided texts.
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    // The two images only select the look; the tabs are drawn by the style sheet.
    image_style_ =
        !existing_resource("imgs/tab_bg.png").isEmpty() && !existing_resource("imgs/tab_bg_off.png").isEmpty();
    setStyleSheet(image_style_ ? kImageTabStyle : kPlainTabStyle);
}

// A tab bar that is not yet visible recomputes its tabs without telling its
// layout, which then keeps the width of the unstyled tabs; report the new
// size whenever the style sheet's font or look arrives and when shown.
void CustomTabBar::changeEvent(QEvent* event) {
    QTabBar::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

void CustomTabBar::showEvent(QShowEvent* event) {
    QTabBar::showEvent(event);
    updateGeometry();
}

}  // namespace orvalis

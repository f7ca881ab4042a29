#include "ui/window_look.h"

#include "platform/compositing.h"
#include "ui/title_bar.h"
#include "log/logger.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QTabBar>
#include <QToolTip>
#include <QWidget>

namespace orvalis {

void label_window_controls(CustomTitleBar& title_bar, QTabBar& tab_bar) {
    title_bar.minButton->setAccessibleName(QStringLiteral("최소화"));
    title_bar.closeButton->setAccessibleName(QStringLiteral("닫기"));
    // The label's text ("FTP 서버 실행중") is its name.
    title_bar.statusLabel->setAccessibleDescription(QStringLiteral("현재 탭 서버의 실행 상태"));
    // The tabs are named by their texts ("FTP", "FTPS", "SFTP").
    tab_bar.setAccessibleName(QStringLiteral("서버 종류"));
    // Transparent borderless buttons show no focus of their own: a dotted
    // ring inside the round button does, in the size the button has anyway.
    for (QWidget* button : {static_cast<QWidget*>(title_bar.activityButton), static_cast<QWidget*>(title_bar.minButton),
                            static_cast<QWidget*>(title_bar.closeButton)})
        button->setStyleSheet(button->styleSheet() +
                              QStringLiteral(" QPushButton:focus { border: 1px dotted rgba(255, 255, 255, 0.9); }"));
}

bool desktop_composites_now() {
    return platform::desktop_composites(QGuiApplication::platformName().toStdString());
}

void shape_window_corners(QWidget& window, int radius, bool desktop_composites) {
    const bool masked = !window.mask().isEmpty();
    if (desktop_composites) {
        if (!masked) return;
        window.clearMask();
        get_logger("main_window")->info("창 합성 사용: 둥근 모서리 마스크 해제");
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(window.rect()), radius, radius);
    const QRegion region(shape.toFillPolygon().toPolygon());
    if (masked && window.mask() == region) return;
    window.setMask(region);
    get_logger("main_window")->info("창 합성 없음: 둥근 모서리를 창 마스크로 자름");
}

void explain_pinned_tab(QTabBar& tab_bar, int clicked, const QString& running_server) {
    const QRect tab = tab_bar.tabRect(clicked);
    QToolTip::showText(tab_bar.mapToGlobal(tab.bottomLeft()),
                       QStringLiteral("%1 서버가 실행 중입니다. 다른 서버 탭은 서버를 중지한 뒤에 열 수 있습니다.")
                           .arg(running_server),
                       &tab_bar, tab);
}

}  // namespace orvalis

/*
 * Builds the strip across the top of the main window and turns clicks and drags on it into calls
 * on that window. The constructor lays out the labels and buttons from left to right and connects
 * the buttons. The strip keeps no server state of its own except whether a running server was ever
 * shown. It asks the window for the current state each time updateServerStatus() is called, and
 * nothing here calls that by itself, so the text changes only when a caller asks for it.
 */
#include "ui/title_bar.h"

#include "ui/main_window.h"
#include "ui/window_resources.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>

namespace orvalis {

namespace {

// The 9px radius is half of the 18px button size, so the hover and pressed backgrounds of the icon
// buttons appear as circles.
const char* const kTitleButtonStyle =
    "QPushButton { background-color: transparent; border: none; border-radius: 9px; color: white;"
    " font-weight: bold; }"
    "QPushButton:hover { background-color: rgba(255, 255, 255, 0.2); }"
    "QPushButton:pressed { background-color: rgba(255, 255, 255, 0.3); }"
    "QPushButton:disabled { background-color: rgba(0, 0, 0, 0.2); color: rgba(255, 255, 255, 0.5); }";

// The title bar's two texts; a selector keeps the rule on the labels alone.
const char* const kTitleTextStyle = "QLabel { color: white; font-size: 15px; font-weight: bold; background: transparent; }";

// Falls back to a text glyph when the image is not installed or cannot be read, so the button
// never ends up blank. The parent owns the returned button.
QPushButton* make_title_button(QWidget* parent, const char* icon_resource, const QString& fallback_text) {
    auto* button = new QPushButton(parent);
    button->setFixedSize(18, 18);
    button->setStyleSheet(kTitleButtonStyle);
    const QString icon_path = existing_resource(icon_resource);
    const QIcon icon = icon_path.isEmpty() ? QIcon() : QIcon(icon_path);
    // A QIcon made from a path can be non-null although no image could be loaded from it; the size
    // list shows whether there is something to draw.
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
    } else {
        button->setText(fallback_text);
    }
    return button;
}

}  // namespace

// The parent must not be null, as the handlers below use it unchecked. Child widgets belong to
// this frame and are deleted with it.
CustomTitleBar::CustomTitleBar(MainWindow* parent) : QFrame(parent), parentWindow(parent) {
    setObjectName("TitleBar");
    setFixedSize(kMainWindowWidth, 50);
    // QLabel derives from QFrame, so the rule names the object; a bare QFrame selector would paint
    // the gradient on the labels too. It matches only while the object name stays "TitleBar".
    setStyleSheet(
        "QFrame#TitleBar { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #3d2828,"
        " stop: 1 #e4392f); border-top-left-radius: 10px; border-top-right-radius: 10px; }");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 10, 0);
    layout->setSpacing(5);

    titleLabel = new QLabel(QString::fromUtf8(kMainWindowTitle), this);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setStyleSheet(kTitleTextStyle);
    layout->addWidget(titleLabel);
    layout->addSpacing(50);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setStyleSheet(kTitleTextStyle);
    // A hidden widget takes no room in the layout.
    statusLabel->hide();
    layout->addWidget(statusLabel);
    layout->addStretch();

    // A flat text button in the place of the stretch, so that the minimise
    // and close buttons stay where they are.
    activityButton = new QPushButton(QStringLiteral("기록"), this);
    activityButton->setObjectName("activityButton");
    activityButton->setFixedHeight(18);
    // The appended rule names the button by its id and so adds to the shared look for this button
    // only.
    activityButton->setStyleSheet(QString::fromLatin1(kTitleButtonStyle) +
                                  QStringLiteral(" QPushButton#activityButton { padding: 0px 6px; font-size: 12px; }"));
    activityButton->setToolTip(QStringLiteral("수신 기록: 프린터가 보낸 파일과 오류, 프린터에 넣을 설정값"));
    activityButton->setAccessibleName(QStringLiteral("수신 기록 보기"));
    activityButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(activityButton);
    layout->addSpacing(4);

    minButton = make_title_button(this, "icons/bar.png", QString::fromUtf8("─"));
    minButton->setObjectName("minButton");
    closeButton = make_title_button(this, "icons/xdot.png", QString::fromUtf8("✕"));
    closeButton->setObjectName("closeButton");
    layout->addWidget(minButton);
    layout->addWidget(closeButton);

    connect(activityButton, &QPushButton::clicked, this, [this] { parentWindow->open_activity_window(); });
    connect(minButton, &QPushButton::clicked, this, &CustomTitleBar::onMinimize);
    connect(closeButton, &QPushButton::clicked, this, &CustomTitleBar::onClose);
}

void CustomTitleBar::updateServerStatus() {
    const ServerStatus status = parentWindow->get_current_server_status();
    switch (status.flag) {
        case ServerRunFlag::no_manager:
            statusLabel->hide();
            return;
        case ServerRunFlag::running:
            statusLabel->setText(QStringLiteral("%1 서버 실행중").arg(status.display));
            if (!server_ever_started) {
                server_ever_started = true;
                statusLabel->show();
            }
            break;
        case ServerRunFlag::stopped:
            // Before any server has run, "stopped" would tell the user nothing, so the label stays
            // hidden.
            if (server_ever_started) {
                statusLabel->setText(QStringLiteral("%1 서버 중지됨").arg(status.display));
                statusLabel->show();
            } else {
                statusLabel->hide();
            }
            break;
    }
    statusLabel->update();
}

void CustomTitleBar::onMinimize() { parentWindow->showMinimized(); }

void CustomTitleBar::onClose() { parentWindow->close(); }

// Buttons accept their own presses, so a drag starts on the labels or the empty strip.
void CustomTitleBar::mousePressEvent(QMouseEvent* event) { parentWindow->drag_press(event); }

void CustomTitleBar::mouseMoveEvent(QMouseEvent* event) { parentWindow->drag_move(event); }

}  // namespace orvalis

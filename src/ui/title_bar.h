#pragma once

// The main window's title bar: a red gradient strip with the program's name,
// the run state of the current tab's server, the "기록" button that opens the
// activity window, and the minimise and close buttons; pressing and dragging
// it moves the window. GUI thread only.

#include <QFrame>
#include <QLabel>
#include <QPushButton>

class QMouseEvent;

namespace orvalis {

class MainWindow;

class CustomTitleBar : public QFrame {
    Q_OBJECT

public:
    explicit CustomTitleBar(MainWindow* parent);

    // The status label after the window's get_current_server_status(): hidden
    // until a running server was shown once, then "{type} 서버 실행중" or
    // "{type} 서버 중지됨"; hidden while the current tab has no manager.
    void updateServerStatus();
    void onMinimize();
    void onClose();

    MainWindow* parentWindow;
    QLabel* titleLabel;
    QLabel* statusLabel;
    // "기록": opens the activity window "수신 기록".
    QPushButton* activityButton;
    QPushButton* minButton;
    QPushButton* closeButton;
    // True from the first time a running server was shown.
    bool server_ever_started = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

}  // namespace orvalis

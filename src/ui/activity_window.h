#pragma once

// "수신 기록": what the printers did in this run, for the user whose printer
// beeps "send error" and for whoever helps them on the phone. A normal,
// resizable window: the devices seen (one row each, with their last event,
// the files and bytes received and the last problem) above the events,
// newest first, each in one plain sentence; "복사" (and Ctrl+C) copies the
// selected rows as text, "파일로 저장" writes the run's log lines (as the
// console got them: passwords masked, client text escaped) to a file the
// user picks. Beside them the "프린터 설정값" panel.
//
// The window reads the run's event journal; an ActivityFeed tells it, on
// the GUI thread, when there is something new. GUI thread only.

#include "ui/activity_feed.h"
#include "ui/printer_settings.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace orvalis {

class DevicesModel;
class EventsModel;
class PrinterSettingsPanel;

// What the window asks of the desktop and the program; an empty member means
// the real thing.
struct ActivityWindowHooks {
    // The file to save to (parent, title, suggested path), or empty when the
    // user cancelled; QFileDialog::getSaveFileName unless replaced.
    std::function<QString(QWidget* parent, const QString& title, const QString& suggested)> save_file_name;
    // The run's log lines; recent_log_lines() unless replaced.
    std::function<std::vector<std::string>()> log_lines;
    // The values of the panel; without it the panel shows no server.
    PrinterSettingsSource printer_settings;
};

class ActivityWindow : public QWidget {
    Q_OBJECT

public:
    explicit ActivityWindow(ActivityFeed& feed, ActivityWindowHooks hooks = {}, QWidget* parent = nullptr);
    ~ActivityWindow() override;

    // Shows the window in its normal state (or brings it to the front) with
    // the panel's values read anew.
    void open();
    // Reads the panel's values anew (a server started or stopped, another
    // tab).
    void refresh_printer_settings();
    // Copies the selected rows of the table used last (the events table
    // until the devices table was used) to the clipboard; false when none is
    // selected.
    bool copy_selection();
    // Asks for a file and writes the log lines to it, one line each, UTF-8;
    // the outcome shows in the status line. False when nothing was written.
    bool save_log();

    QTableView* devices_view() const { return devices_view_; }
    QTableView* events_view() const { return events_view_; }
    PrinterSettingsPanel* printer_panel() const { return panel_; }
    QLabel* status_label() const { return status_; }

private:
    void build_ui();
    void pull();
    bool copy_rows(QTableView* view);
    void show_status(const QString& text, bool error);

    ActivityFeed& feed_;
    ActivityWindowHooks hooks_;
    DevicesModel* devices_ = nullptr;
    EventsModel* events_ = nullptr;
    QTableView* devices_view_ = nullptr;
    QTableView* events_view_ = nullptr;
    QTableView* last_view_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QLabel* status_ = nullptr;
    PrinterSettingsPanel* panel_ = nullptr;
};

}  // namespace orvalis

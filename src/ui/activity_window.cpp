/*
 * Builds the log window, fills its two tables from the event journal and carries out the copy and
 * save commands. The constructor lays out the widgets and connects ActivityFeed::changed to
 * pull(), which asks the journal for events newer than the top row and for the device summaries.
 * Both tables call back on copy and focus, so last_view_ names the table whose selection is copied
 * first. The window holds the feed by reference, so the feed has to live as long as the window
 * does.
 */
#include "ui/activity_window.h"

#include "log/log_ring.h"
#include "ui/activity_models.h"
#include "ui/printer_settings_panel.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

namespace orvalis {

namespace {

// A table whose Ctrl+C copies the selected rows (Qt's own copies the current
// cell only), and which tells the window that it was used last.
class RowTable : public QTableView {
public:
    std::function<void()> on_copy;
    std::function<void()> on_used;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && on_copy) {
            // The early return matters: QTableView's own handling would overwrite the clipboard
            // with the current cell.
            on_copy();
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }
    // Pressing the copy button can take the focus off the table, so the table is noted when it
    // gains the focus, not looked up when the copy starts.
    void focusInEvent(QFocusEvent* event) override {
        if (on_used) on_used();
        QTableView::focusInEvent(event);
    }
};

// Widths go to the columns from the left; the last column gets none and stretches over what
// remains, as with 3 widths for the 4 event columns. The model must be set before the widths,
// since a header ignores sizes for sections it doesn't have yet.
RowTable* make_table(QAbstractItemModel* model, const QString& name, const QString& accessible_name,
                     std::initializer_list<int> widths, QWidget* parent) {
    auto* view = new RowTable;
    view->setParent(parent);
    view->setObjectName(name);
    view->setAccessibleName(accessible_name);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    // Rows are one line high, so a long sentence is cut with an ellipsis; the model's tooltip
    // gives it whole.
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    // The corner button selects every row.
    if (auto* corner = view->findChild<QAbstractButton*>()) corner->setAccessibleName(QStringLiteral("모두 고르기"));
    int column = 0;
    for (const int width : widths) view->setColumnWidth(column++, width);
    return view;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

ActivityWindow::ActivityWindow(ActivityFeed& feed, ActivityWindowHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), feed_(feed), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("ActivityWindow"));
    setWindowTitle(QStringLiteral("수신 기록"));
    setAccessibleName(QStringLiteral("수신 기록"));
    // Comes first, as pull() and refresh_printer_settings() use the models and the panel it makes.
    build_ui();
    connect(&feed_, &ActivityFeed::changed, this, &ActivityWindow::pull);
    // changed() may not come until the next report, so what the journal already holds is fetched
    // here.
    pull();
    refresh_printer_settings();
}

ActivityWindow::~ActivityWindow() = default;

void ActivityWindow::build_ui() {
    setMinimumSize(720, 420);
    // The first size leaves room on the screen it opens on: a small screen,
    // or a laptop's at 125 % (about 1090 x 570 left beside the taskbar),
    // would otherwise get a window larger than itself.
    QSize first(1080, 640);
    if (const QScreen* shown_on = screen()) first = first.boundedTo(shown_on->availableGeometry().size() * 0.9);
    // With 1090 x 570 free, 90 % is 981 x 513, and the window opens at that size. The minimum has
    // the last word: 90 % of 700 x 400 is 630 x 360, but the window opens at 720 x 420.
    resize(first.expandedTo(minimumSize()));

    devices_ = new DevicesModel(this);
    events_ = new EventsModel(feed_.journal().limits().events, this);

    auto* devices_view = make_table(devices_, QStringLiteral("devicesTable"), QStringLiteral("장치 목록"),
                                    {110, 140, 230, 64, 76}, this);
    auto* events_view = make_table(events_, QStringLiteral("eventsTable"), QStringLiteral("수신 기록 목록"),
                                   {140, 120, 55}, this);
    devices_view->setAccessibleDescription(
        QStringLiteral("이번 실행에서 연결한 장치마다 한 줄: 마지막 시각, 마지막 기록, 받은 파일, 받은 용량, 마지막 오류"));
    events_view->setAccessibleDescription(QStringLiteral("새 기록이 맨 위에 옵니다"));
    for (RowTable* view : {devices_view, events_view}) {
        view->on_copy = [this, view] { copy_rows(view); };
        view->on_used = [this, view] { last_view_ = view; };
    }
    devices_view_ = devices_view;
    events_view_ = events_view;
    // Set before either table has had the focus, so copy_selection() doesn't meet a null view.
    last_view_ = events_view_;

    auto* devices_box = new QWidget(this);
    auto* devices_layout = new QVBoxLayout(devices_box);
    devices_layout->setContentsMargins(0, 0, 0, 0);
    devices_layout->addWidget(heading(QStringLiteral("장치"), devices_box));
    devices_layout->addWidget(devices_view_);

    auto* events_box = new QWidget(this);
    auto* events_layout = new QVBoxLayout(events_box);
    events_layout->setContentsMargins(0, 0, 0, 0);
    events_layout->addWidget(heading(
        QStringLiteral("기록 (최근 %1건까지, 새 기록이 위)").arg(QString::number(feed_.journal().limits().events)),
        events_box));
    events_layout->addWidget(events_view_);

    auto* tables = new QSplitter(Qt::Vertical, this);
    tables->setObjectName(QStringLiteral("activityTablesSplitter"));
    tables->setChildrenCollapsible(false);
    tables->addWidget(devices_box);
    tables->addWidget(events_box);
    tables->setStretchFactor(0, 1);
    tables->setStretchFactor(1, 2);

    copy_button_ = new QPushButton(QStringLiteral("복사"), this);
    copy_button_->setObjectName(QStringLiteral("copyButton"));
    copy_button_->setAccessibleName(QStringLiteral("고른 줄 복사"));
    copy_button_->setToolTip(QStringLiteral("고른 줄을 글자로 복사합니다 (Ctrl+C)"));
    connect(copy_button_, &QPushButton::clicked, this, [this] {
        if (!copy_selection()) show_status(QStringLiteral("복사할 줄을 먼저 고르세요."), false);
    });
    save_button_ = new QPushButton(QStringLiteral("파일로 저장"), this);
    save_button_->setObjectName(QStringLiteral("saveLogButton"));
    save_button_->setAccessibleName(QStringLiteral("기록을 파일로 저장"));
    save_button_->setToolTip(QStringLiteral("이번 실행의 자세한 기록(로그)을 글자 파일로 저장합니다. 지원 담당자에게 보낼 때 씁니다."));
    connect(save_button_, &QPushButton::clicked, this, [this] { save_log(); });
    status_ = new QLabel(this);
    // show_status() picks the label by this name in its style sheet; the two must match for the
    // colours to apply.
    status_->setObjectName(QStringLiteral("activityStatusLabel"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy_button_);
    buttons->addWidget(save_button_);
    buttons->addWidget(status_, 1);

    auto* left = new QWidget(this);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(tables, 1);
    left_layout->addLayout(buttons);

    panel_ = new PrinterSettingsPanel(this);
    panel_->setMinimumWidth(320);
    connect(panel_, &PrinterSettingsPanel::copied, this,
            [this](const QString& label) { show_status(QStringLiteral("복사했습니다: ") + label, false); });

    auto* sides = new QSplitter(Qt::Horizontal, this);
    sides->setObjectName(QStringLiteral("activitySidesSplitter"));
    sides->setChildrenCollapsible(false);
    sides->addWidget(left);
    sides->addWidget(panel_);
    sides->setStretchFactor(0, 1);
    sides->setStretchFactor(1, 0);
    // At a width of 1080 this gives 740 and 340; width() already holds the size set by resize()
    // above. Later widening goes to the left side, whose stretch factor is 1.
    sides->setSizes({width() - 340, 340});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sides);
}

// last_seq() is 0 while the table is empty, so the first call asks for the events after 0. An
// event reported between the two reads may show in the devices table first; the feed then posts
// another changed(), which brings it to the events table.
void ActivityWindow::pull() {
    events_->add(feed_.journal().events_after(events_->last_seq()));
    devices_->update(feed_.journal().devices());
}

void ActivityWindow::open() {
    refresh_printer_settings();
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void ActivityWindow::refresh_printer_settings() {
    panel_->set_settings(hooks_.printer_settings ? hooks_.printer_settings() : std::nullopt);
}

// Each table has its own selection, so rows may be selected in both; the table used last wins, and
// the other is tried only when that one has none.
bool ActivityWindow::copy_selection() {
    QTableView* other = last_view_ == events_view_ ? devices_view_ : events_view_;
    return copy_rows(last_view_) || copy_rows(other);
}

bool ActivityWindow::copy_rows(QTableView* view) {
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
    // Returning with clipboard and status untouched lets copy_selection() go on to the other
    // table.
    if (rows.empty()) return false;
    QGuiApplication::clipboard()->setText(rows_as_text(*view->model(), rows));
    show_status(QStringLiteral("%1줄을 복사했습니다.").arg(rows.size()), false);
    return true;
}

bool ActivityWindow::save_log() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    // Gives a name such as 수신기록-20260302-140509.txt, without colons, which Windows doesn't allow
    // in file names.
    const QString suggested =
        folder + QStringLiteral("/수신기록-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
    const QString title = QStringLiteral("기록을 파일로 저장");
    const QString path =
        hooks_.save_file_name
            ? hooks_.save_file_name(this, title, suggested)
            : QFileDialog::getSaveFileName(this, title, suggested, QStringLiteral("텍스트 파일 (*.txt);;모든 파일 (*)"));
    if (path.isEmpty()) return false;

    // Read after the dialog has closed, so lines logged while it was open can still be included.
    const std::vector<std::string> lines = hooks_.log_lines ? hooks_.log_lines() : recent_log_lines();
    // Written beside the target and renamed over it only when complete, so
    // a failed save leaves an earlier file of that name as it was.
    QSaveFile file(path);
    // Once false, written stays false: the loop ends, commit() is skipped and QSaveFile discards
    // its temporary file on destruction. With no lines at all, an empty file is still saved.
    bool written = file.open(QIODevice::WriteOnly);
    for (const std::string& line : lines) {
        if (!written) break;
        // A short write counts as a failure. The file is opened without QIODevice::Text, so lines
        // end in a bare line feed on Windows too.
        written = file.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size()) &&
                  file.write("\n", 1) == 1;
    }
    // Earlier writes may only have reached a buffer, so a full disk can first show here.
    if (written) written = file.commit();
    const QString shown = QDir::toNativeSeparators(path);
    if (!written) {
        show_status(QStringLiteral("저장하지 못했습니다: %1 (%2)").arg(shown, file.errorString()), true);
        return false;
    }
    show_status(QStringLiteral("저장했습니다: %1 (%2줄)").arg(shown).arg(lines.size()), false);
    return true;
}

void ActivityWindow::show_status(const QString& text, bool error) {
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("QLabel#activityStatusLabel { color: #b00020; }")
                                 : QStringLiteral("QLabel#activityStatusLabel { color: #1e6b34; }"));
}

}  // namespace orvalis

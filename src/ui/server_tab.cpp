/*
 * Builds the widgets of a server tab, moves values between them and the settings section named by
 * the profile, and runs the port check on a worker thread. Signals carry edits into port_checked
 * and port_available: a changed port resets both, the worker's report sets them again. The run
 * state decides which buttons are enabled and what the port status shows; update_server_controls()
 * applies it to the screen. initialize() has to run before the other methods, because they use the
 * widgets it creates.
 */
#include "server_tab.h"

#include "ui/server_tab_style.h"

#include "platform/paths.h"
#include "platform/socket_errors.h"
#include "servers/server_manager.h"
#include "host/network_utils.h"
#include "host/resource_path.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

namespace orvalis {

namespace {

// Reads the bytes as UTF-8; save_settings() goes the opposite way with toStdString(), so Korean
// folder names survive the round trip.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ServerTab::ResourceResolver ServerTab::resource_resolver = [](const std::string& relative_path) {
    return resource_path(relative_path);
};

ServerTab::FolderDialog ServerTab::folder_dialog = [](QWidget* parent, const QString& title, const QString& start_dir) {
    return QFileDialog::getExistingDirectory(parent, title, start_dir, QFileDialog::ShowDirsOnly);
};

ServerTab::FirewallQuery ServerTab::firewall_query = [](const std::filesystem::path& executable) {
    return platform::check_inbound(executable);
};

ServerTab::FirewallRepair ServerTab::firewall_repair = [](std::uintptr_t parent_window) {
    return platform::run_elevated(platform::executable_path(), platform::kFirewallRepairArgument, parent_window);
};

// The logger name is read from the member, not from the parameter, which has been moved from by
// then; this relies on profile being declared before log_. No widget is built here: add_options()
// and anonymous_switch() are virtual, and during this constructor a call would not reach the
// derived class. That is what initialize() is for.
ServerTab::ServerTab(SettingsManager& settings_manager_, ServerManager* manager, ServerTabProfile profile_,
                     QWidget* parent)
    : QWidget(parent),
      profile(std::move(profile_)),
      settings_manager(settings_manager_),
      log_(get_logger(profile.logger_name)),
      manager_(manager) {}

ServerTab::~ServerTab() {
    // A check still running would outlive its QThread object otherwise.
    if (port_check_thread) port_check_thread->wait();
}

bool ServerTab::manager_present() const { return manager_ != nullptr; }
bool ServerTab::manager_running_flag() const { return manager_ && manager_->observe().claimed_running; }
bool ServerTab::manager_is_running() const { return server_runs(manager_); }
// Needs a manager, as there is no null test here. A true is_server_running() is enough to
// guarantee one.
void ServerTab::stop_manager() { manager_->stop_server(); }

// The order matters: load_settings() asks the startup manager for the auto-start state and writes
// into the widgets, so both have to exist before it runs.
void ServerTab::initialize() {
    startup_manager = std::make_unique<StartupManager>(settings_manager);
    build_ui();
    load_settings();
}

QString ServerTab::line_edit_style(const QString& background) { return server_tab_style::line_edit(background); }

QString ServerTab::error_input_style() { return server_tab_style::error_input(); }

QString ServerTab::credentials_style() const { return line_edit_style(); }

// A fixed_width of 0 leaves the label its natural width. The rows pass 60 for their first label,
// which lines up the fields that follow it.
QLabel* ServerTab::plain_label(const QString& text, int fixed_width) {
    auto* label = new QLabel(text);
    label->setStyleSheet(server_tab_style::plain_label());
    if (fixed_width > 0) label->setFixedWidth(fixed_width);
    return label;
}

QFrame* ServerTab::rule() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(server_tab_style::panel_rule());
    return line;
}

// The signals are connected after the widgets have their first texts, so filling them during
// construction triggers no handler. The timer has to exist before connect_signals() uses it, and
// update_server_controls() comes last because it touches controls from several rows.
void ServerTab::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 10, 3, 10);
    layout->setSpacing(0);
    build_auto_start_row(layout);
    build_content(layout);
    build_button_row(layout);
    layout->addStretch();
    build_separator();
    loadingTimer = new QTimer(this);
    connect_signals();
    update_server_controls();
}

void ServerTab::build_auto_start_row(QVBoxLayout* layout) {
    autoStartCheckbox = new QCheckBox(QStringLiteral("Windows 시작 시 자동실행"));
    autoStartCheckbox->setObjectName(QStringLiteral("autoStartCheckbox"));
    setup_checkbox_style(autoStartCheckbox);
    layout->addWidget(autoStartCheckbox);
    layout->addSpacing(11);
}

void ServerTab::build_content(QVBoxLayout* layout) {
    contentWidget = new QWidget;
    contentWidget->setObjectName(QStringLiteral("contentWidget"));
    auto* content_layout = new QVBoxLayout(contentWidget);
    content_layout->setContentsMargins(0, 15, 0, 0);
    content_layout->setSpacing(0);

    // Creates whiteContainer, which the next line puts into the layout.
    build_panel();
    content_layout->addWidget(whiteContainer);
    content_layout->addStretch();
    // The content takes the tab's spare height, so that the button row keeps
    // its place at the foot of the tab whatever height the panel has (the FTP
    // tab's panel takes its natural height, the others a fixed one): no jump
    // from tab to tab. The stretch after the row then gets nothing.
    layout->addWidget(contentWidget, 1);
}

void ServerTab::build_panel() {
    whiteContainer = new QFrame;
    whiteContainer->setObjectName(QStringLiteral("whiteContainer"));
    whiteContainer->setStyleSheet(server_tab_style::panel());
    if (profile.panel_height > 0)
        whiteContainer->setFixedHeight(profile.panel_height);
    else
        whiteContainer->setMinimumHeight(80);
    auto* panel = new QVBoxLayout(whiteContainer);
    panel->setContentsMargins(15, 10, 15, 10);
    panel->setSpacing(10);

    panel->addLayout(build_address_row());
    panel->addWidget(rule());
    panel->addLayout(build_folder_row());
    panel->addWidget(rule());
    add_options(panel);
    panel->addLayout(build_credentials_row());
    // A panel of fixed height can be taller than its rows; the stretch collects the spare height
    // at the bottom instead of spreading the rows apart.
    if (profile.panel_height > 0) panel->addStretch();
}

QHBoxLayout* ServerTab::build_address_row() {
    auto* address_row = new QHBoxLayout;
    address_row->setSpacing(10);
    address_row->addWidget(plain_label(QStringLiteral("PC IP:"), 60));
    serverIPLabel = new QLabel(q(get_local_ip(false)));
    serverIPLabel->setObjectName(QStringLiteral("serverIPLabel"));
    serverIPLabel->setFixedWidth(120);
    serverIPLabel->setStyleSheet(server_tab_style::address_label());
    address_row->addWidget(serverIPLabel);
    address_row->addStretch();
    portStatusLabel = new QLabel;
    portStatusLabel->setObjectName(QStringLiteral("portStatusLabel"));
    portStatusLabel->setStyleSheet(server_tab_style::status_text(kGreen));
    // Clicks and keys on the firewall warning.
    portStatusLabel->installEventFilter(this);
    // Gives the new label its accessible name; the same call later undoes the clickable look of a
    // firewall warning.
    plain_status_label();
    address_row->addWidget(portStatusLabel);
    loadingLabel = new QLabel(QStringLiteral("확인중..."));
    loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    loadingLabel->setStyleSheet(server_tab_style::status_text(kBlue));
    // Takes the place of the status label while a check runs: check_port() shows this one and
    // hides the other, and on_port_check_finished() swaps them back.
    loadingLabel->hide();
    address_row->addWidget(loadingLabel);
    address_row->addWidget(plain_label(QStringLiteral("포트:")));
    portInput = new QLineEdit(QString::number(profile.default_port));
    portInput->setObjectName(QStringLiteral("portInput"));
    portInput->setFixedWidth(60);
    portInput->setMaxLength(5);
    // Together with the length limit this still lets through an empty text and numbers up to
    // 99999. The upper bound of 65535 is kept by validate_port_range(), and check_port() deals
    // with empty and zero.
    portInput->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portInput));
    portInput->setStyleSheet(line_edit_style());
    portInput->setAccessibleName(QStringLiteral("포트"));
    address_row->addWidget(portInput);
    portCheckBtn = new QPushButton;
    portCheckBtn->setObjectName(QStringLiteral("portCheckBtn"));
    // The image buttons show their text in the artwork only; screen readers
    // and automation read it from the accessible name.
    portCheckBtn->setAccessibleName(QStringLiteral("포트확인"));
    setup_image_button(portCheckBtn, QStringLiteral("p_checkb.png"), QStringLiteral("포트확인"));
    address_row->addWidget(portCheckBtn);
    return address_row;
}

QHBoxLayout* ServerTab::build_folder_row() {
    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(10);
    folder_row->addWidget(plain_label(QStringLiteral("저장폴더:"), 60));
    folderInput = new QLineEdit(q(platform::default_receive_folder()));
    folderInput->setObjectName(QStringLiteral("folderInput"));
    folderInput->setStyleSheet(line_edit_style());
    folderInput->setAccessibleName(QStringLiteral("저장폴더"));
    folder_row->addWidget(folderInput, 1);
    findBtn = new QPushButton;
    findBtn->setObjectName(QStringLiteral("findBtn"));
    findBtn->setAccessibleName(QStringLiteral("찾기"));
    setup_image_button(findBtn, QStringLiteral("find_bot.png"), QStringLiteral("찾기"));
    folder_row->addWidget(findBtn);
    return folder_row;
}

QHBoxLayout* ServerTab::build_credentials_row() {
    auto* credentials_row = new QHBoxLayout;
    credentials_row->setSpacing(10);
    credentials_row->addWidget(plain_label(QStringLiteral("사용자명:"), 60));
    userInput = new QLineEdit;
    userInput->setObjectName(QStringLiteral("userInput"));
    userInput->setFixedWidth(150);
    // The limit also holds for text set by code, so a longer name in the settings is cut to 15
    // characters when load_settings() fills the field.
    userInput->setMaxLength(15);
    userInput->setStyleSheet(credentials_style());
    userInput->setAccessibleName(QStringLiteral("사용자명"));
    credentials_row->addWidget(userInput);
    credentials_row->addStretch();
    credentials_row->addWidget(plain_label(QStringLiteral("비밀번호:")));
    passwordInput = new QLineEdit;
    passwordInput->setObjectName(QStringLiteral("passwordInput"));
    passwordInput->setFixedWidth(150);
    passwordInput->setMaxLength(15);
    passwordInput->setEchoMode(QLineEdit::Password);
    passwordInput->setStyleSheet(credentials_style());
    passwordInput->setAccessibleName(QStringLiteral("비밀번호"));
    credentials_row->addWidget(passwordInput);
    return credentials_row;
}

// The start button is the right-most control.
void ServerTab::build_button_row(QVBoxLayout* layout) {
    auto* button_row = new QWidget;
    button_row->setContentsMargins(0, 10, 0, 0);
    auto* buttons = new QHBoxLayout(button_row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    stopBtn = new QPushButton;
    stopBtn->setObjectName(QStringLiteral("stopBtn"));
    stopBtn->setAccessibleName(QStringLiteral("서버 중지"));
    setup_image_button(stopBtn, QStringLiteral("stop_bbot_n.png"), QStringLiteral("서버 중지 II"));
    buttons->addWidget(stopBtn);
    startBtn = new QPushButton;
    startBtn->setObjectName(QStringLiteral("startBtn"));
    startBtn->setAccessibleName(QStringLiteral("서버 시작"));
    setup_image_button(startBtn, QStringLiteral("start_bbot.png"), QStringLiteral("서버 시작 ▶"));
    buttons->addWidget(startBtn);
    layout->addWidget(button_row);
}

// The rule under the auto-start check box runs past both edges of the tab;
// it is placed by hand, outside the layout.
void ServerTab::build_separator() {
    separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setStyleSheet(server_tab_style::separator());
    // A first geometry until resizeEvent() sets the width from the tab's own; 530 is what it
    // computes for a tab 510 wide.
    separator->setGeometry(-10, 40, 530, 2);
}

void ServerTab::connect_signals() {
    connect(autoStartCheckbox, &QCheckBox::stateChanged, this, &ServerTab::on_auto_start_changed);
    // The port flags are reset first, then the range is checked. For 70000, validate_port_range()
    // writes 65535, which emits textChanged again and runs this lambda a second time inside the
    // first; that inner pass finds the value in range and stops there.
    connect(portInput, &QLineEdit::textChanged, this, [this](const QString& text) {
        on_port_changed(text);
        validate_port_range(text);
    });
    connect(portCheckBtn, &QPushButton::clicked, this, &ServerTab::check_port);
    connect(findBtn, &QPushButton::clicked, this, &ServerTab::browse_folder);
    // A refused folder is marked until it changes or gets locked.
    connect(folderInput, &QLineEdit::textChanged, this, [this] { restore_normal_look(folderInput); });
    folderInput->installEventFilter(this);
    connect(userInput, &QLineEdit::textChanged, this, &ServerTab::reset_input_style);
    userInput->installEventFilter(this);
    passwordInput->installEventFilter(this);
    connect(passwordInput, &QLineEdit::textChanged, this, &ServerTab::reset_input_style);
    connect(stopBtn, &QPushButton::clicked, this, [this] { stop_server(); });
    // The lambda drops the bool that clicked carries; connected directly, it would arrive as
    // skip_port_check.
    connect(startBtn, &QPushButton::clicked, this, [this] { start_server(false); });
    connect(loadingTimer, &QTimer::timeout, this, &ServerTab::update_loading_text);
}

void ServerTab::setup_checkbox_style(QCheckBox* checkbox) {
    server_tab_style::style_checkbox(checkbox, resource_resolver);
}

// Used for more than construction: update_server_controls() calls it again on the same buttons to
// exchange their artwork when the run state changes.
void ServerTab::setup_image_button(QPushButton* button, const QString& image_name, const QString& text) {
    server_tab_style::style_image_button(button, image_name, text, resource_resolver);
}

void ServerTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can arrive before build_separator() has run, hence the test. The 20 extra pixels
    // are 10 beyond each edge, matching the x of -10.
    if (separator) separator->setGeometry(-10, 40, width() + 20, 2);
}

// A tab without the switch counts as not anonymous, so its credentials fields may be enabled.
bool ServerTab::anonymous_on() const {
    const QCheckBox* box = anonymous_switch();
    return box && box->checkState() == Qt::Checked;
}

// Null entries are skipped, so callers can list anonymous_switch() without asking whether this tab
// has one.
void ServerTab::set_enabled(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* w : widgets)
        if (w) w->setEnabled(enabled);
}

// With signals blocked, a change made by the program does not run on_auto_start_changed(), which
// is meant for the user's clicks. The former blocking state is put back rather than plain false,
// so a caller that had already blocked the box keeps it blocked.
void ServerTab::set_checkbox_silently(bool checked) {
    const bool blocked = autoStartCheckbox->blockSignals(true);
    autoStartCheckbox->setChecked(checked);
    autoStartCheckbox->blockSignals(blocked);
}

void ServerTab::show_status(const QString& text, const QString& color, const QString& hint) {
    // Has to come before the hint is set, because it empties the accessible description that
    // set_status_hint() then fills. It also removes the hand cursor and the focus policy a
    // firewall warning may have left.
    plain_status_label();
    portStatusLabel->setText(text);
    set_status_hint(hint);
    portStatusLabel->setStyleSheet(server_tab_style::status_text(color));
}

void ServerTab::clear_status() {
    plain_status_label();
    portStatusLabel->setText(QString());
    set_status_hint({});
}

// The same text serves the mouse and screen readers; an empty hint clears both.
void ServerTab::set_status_hint(const QString& hint) {
    portStatusLabel->setToolTip(hint);
    portStatusLabel->setAccessibleDescription(hint);
}

void ServerTab::plain_status_label() {
    portStatusLabel->unsetCursor();
    portStatusLabel->setFocusPolicy(Qt::NoFocus);
    portStatusLabel->setAccessibleName(QStringLiteral("포트 상태"));
    portStatusLabel->setAccessibleDescription(QString());
}

void ServerTab::show_error_look(QLineEdit* field) {
    field->setFocus();
    field->setStyleSheet(error_input_style());
}

bool ServerTab::is_server_running() const { return manager_present() && manager_running_flag(); }

MainWindowServices* ServerTab::get_main_window() { return find_main_window(this); }

// An empty field does not convert to a number, so it is stored as the profile's default port.
int ServerTab::port_for_settings() const {
    bool ok = false;
    const int port = portInput->text().toInt(&ok);
    return ok ? port : profile.default_port;
}

// ---- settings binding ------------------------------------------------------

void ServerTab::load_settings() {
    const std::string& s = profile.section;

    if (startup_manager) startup_manager->sync_startup_setting();
    // Without a startup manager, the stored general/autostart value stands in, with false when
    // there is none.
    const bool autostart_state = startup_manager ? startup_manager->is_autostart_enabled()
                                                 : settings_manager.get_bool("general", "autostart", false);
    const bool running = is_server_running();

    // The box shows the registered state only while the server runs. With no server running it is
    // cleared silently, whatever is registered, and update_server_controls() below disables it as
    // well.
    if (running) {
        set_checkbox_silently(autostart_state);
        log_->info("{} {} 서버 실행 중: 자동시작 체크박스를 등록 상태({})에 맞춤", profile.square, profile.display,
                   autostart_state);
    } else {
        set_checkbox_silently(false);
        log_->info("{} {} 서버 미실행: 자동시작 체크박스 해제", profile.square, profile.display);
    }

    // A Run value left from an earlier session is removed while no server
    // runs; the next successful start writes it again.
    if (!running && !autoStartCheckbox->isChecked() && startup_manager &&
        startup_manager->registry.is_autostart_enabled()) {
        const bool removed = startup_manager->set_autostart(false);
        if (removed)
            log_->info("{} 서버가 실행 중이 아니므로 Windows 자동시작 등록을 해제했습니다", profile.square);
        else
            log_->error("{} ❌ Windows 자동시작 등록 해제 실패", profile.square);
    }

    const auto port = settings_manager.get_int(s, "port");
    // The default is used when no port is stored. A changed text runs the textChanged handlers, so
    // a stored 70000 ends up as 65535 in the field and an earlier port check is forgotten.
    portInput->setText(QString::number(port ? *port : profile.default_port));
    folderInput->setText(q(settings_manager.get_string(s, "folder", platform::default_receive_folder())));
    load_extra_settings();
    // Loaded values replace whatever was typed, so an error look goes too
    // (also when the text happens to stay the same and no change is signalled).
    userInput->setText(q(settings_manager.get_string(s, "username", "")));
    passwordInput->setText(q(settings_manager.get_string(s, "password", "")));
    restore_normal_look(userInput);
    restore_normal_look(passwordInput);

    // Stays last: filling the port field may have reset the port flags and the status text, and
    // for a running server this call sets them again.
    update_server_controls();
}

void ServerTab::save_settings() {
    const std::string& s = profile.section;
    if (profile.save_marks_enabled) settings_manager.set_setting(s, "enabled", true);
    settings_manager.set_setting(s, "port", port_for_settings());
    settings_manager.set_setting(s, "folder", folderInput->text().toStdString());
    save_extra_settings();
    settings_manager.set_setting(s, "username", userInput->text().toStdString());
    settings_manager.set_setting(s, "password", passwordInput->text().toStdString());
    // A failed save is logged and not reported to the caller; the fields keep what was typed.
    if (!settings_manager.save_settings()) log_->error("{} {} 설정 저장 실패", profile.square, profile.display);
}

// ---- field behaviour -------------------------------------------------------

void ServerTab::validate_port_range(const QString& text) {
    if (text.isEmpty()) return;
    for (QChar c : text)
        if (!c.isDigit()) return;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Exactly 65535 is left alone, which also ends the repeated call that the setText() below
    // causes.
    if (!ok || value <= 65535) return;
    // setText() moves the cursor to the end, so its place is remembered and restored. With the
    // cursor after the second digit of 70000 it is again after the second digit of 65535; the
    // minimum with 5 keeps it within the new text.
    const int cursor = portInput->cursorPosition();
    portInput->setText(QStringLiteral("65535"));
    portInput->setCursorPosition(std::min(cursor, 5));
}

// Finds the field through sender(), so it is meant to be connected to a field's signal. Called
// outside a signal it gets no sender and does nothing.
void ServerTab::reset_input_style() {
    if (auto* field = qobject_cast<QLineEdit*>(sender())) restore_normal_look(field);
}

void ServerTab::restore_normal_look(QLineEdit* field) {
    const QString normal = field == folderInput ? line_edit_style() : credentials_style();
    // Runs at every keystroke in these fields, so the style sheet is set only when it differs,
    // which spares Qt a needless restyling.
    if (field->styleSheet() != normal) field->setStyleSheet(normal);
}

bool ServerTab::eventFilter(QObject* watched, QEvent* event) {
    // The firewall warning answers a click and, once it has the focus,
    // Enter and the space bar.
    if (watched == portStatusLabel && firewall_warning_) {
        bool activated = false;
        if (event->type() == QEvent::MouseButtonRelease)
            activated = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            activated = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        }
        if (activated) {
            repair_firewall();
            // The event ends here and the label does not process it; other events on the label go
            // on to the base class.
            return true;
        }
    }
    // A credentials or folder field that gets locked (anonymous mode, a
    // running server, a port check) drops the error look: it no longer asks
    // for input.
    if (event->type() == QEvent::EnabledChange &&
        (watched == userInput || watched == passwordInput || watched == folderInput)) {
        auto* field = static_cast<QLineEdit*>(watched);
        // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
        // one. Unlocking a field leaves its look as it is.
        if (!field->isEnabled()) restore_normal_look(field);
    }
    return QWidget::eventFilter(watched, event);
}

// Unlocking the inputs also discards the last port check, so the port counts as unchecked again;
// locking them keeps the result. The start and stop buttons are not touched here, they belong to
// update_server_controls().
void ServerTab::update_ui_state(bool enabled) {
    set_enabled({portInput, folderInput, anonymous_switch(), portCheckBtn, findBtn}, enabled);
    set_enabled({userInput, passwordInput}, enabled && credentials_enabled());
    if (enabled) {
        port_checked = false;
        port_available = false;
        clear_status();
    }
}

void ServerTab::browse_folder() {
    const QString folder = folder_dialog(this, QStringLiteral("저장 폴더 선택"), folderInput->text());
    // A cancelled dialog returns an empty text, and the folder stays as it was.
    if (!folder.isEmpty()) folderInput->setText(folder);
}

void ServerTab::update_server_controls() {
    serverIPLabel->setText(q(get_local_ip(false)));
    if (is_server_running()) {
        // The artwork carries the active or inactive look, so the pictures are exchanged together
        // with the enabled states: here the start button gets its inactive picture and the stop
        // button its active one.
        setup_image_button(startBtn, QStringLiteral("start_bbot_s.png"), QStringLiteral("서버 시작 ▶"));
        setup_image_button(stopBtn, QStringLiteral("stop_bbot.png"), QStringLiteral("서버 중지 II"));
        startBtn->setEnabled(false);
        stopBtn->setEnabled(true);
        autoStartCheckbox->setEnabled(true);
        // A running server counts as a passed check, even when it was started without one.
        port_checked = true;
        port_available = true;
        if (firewall_warning_)
            show_firewall_warning();
        else
            show_status(QStringLiteral("확인됨"), kGreen);
        // Called on each refresh while the server runs; the firewall check itself is started once
        // per run. It follows the status text, so that text is already in place when the check
        // begins.
        note_server_running();
    } else {
        // Ends this run's firewall check. The port flags and the status text are left alone in
        // this branch; update_ui_state(true) is what resets them.
        note_server_stopped();
        setup_image_button(startBtn, QStringLiteral("start_bbot.png"), QStringLiteral("서버 시작 ▶"));
        setup_image_button(stopBtn, QStringLiteral("stop_bbot_n.png"), QStringLiteral("서버 중지 II"));
        startBtn->setEnabled(true);
        stopBtn->setEnabled(false);
        autoStartCheckbox->setEnabled(false);
    }
}

// ---- port check ------------------------------------------------------------

void ServerTab::check_port() {
    QString text = portInput->text().trimmed();
    // An empty field or a single 0 means the default port, which is also written into the field so
    // that the user sees which port is checked.
    if (text.isEmpty() || text == QStringLiteral("0")) {
        text = QString::number(profile.default_port);
        portInput->setText(text);
    }

    bool ok = false;
    const int port = text.toInt(&ok);
    // Digits only, so a text such as "00" is what lands here.
    if (!ok || port < 1 || port > 65535) {
        log_->error("Invalid port number");
        show_status(QStringLiteral("잘못된포트!!"), kRed);
        portStatusLabel->show();
        // Recorded as a check that was made and failed, which keeps it apart from a port that has
        // not been checked yet.
        port_checked = true;
        port_available = false;
        return;
    }

    clear_status();
    portStatusLabel->hide();
    loadingLabel->show();
    loadingTimer->start(300);
    loadingDots = 0;
    // Everything is locked until on_port_check_finished() reports, so no second check and no start
    // from the tab can begin meanwhile. It has to precede processEvents(), which delivers waiting
    // clicks: they then meet disabled buttons.
    set_enabled({portCheckBtn, portInput, folderInput, findBtn, anonymous_switch(), userInput, passwordInput,
                 startBtn, stopBtn, autoStartCheckbox},
                false);
    // Paint the disabled controls before the worker starts.
    QCoreApplication::processEvents();

    // The previous check has already reported (the button stays disabled
    // until it does); its run ends right after that emission.
    if (port_check_thread) {
        port_check_thread->wait();
        delete port_check_thread;
    }
    // The tab is the parent and deletes the last thread object with itself; earlier ones are
    // deleted above.
    port_check_thread = new PortCheckThread(port, this);
    // This is PortCheckThread's own finished signal with a result, not the one QThread emits
    // without arguments. With the tab as context object, the lambda runs on the GUI thread
    // although the worker emits. Both connections are made before start(), so an early report is
    // not lost.
    connect(port_check_thread, &PortCheckThread::finished, this,
            [this, port](bool available, const QString& message) { on_port_check_finished(available, message, port); });
    if (profile.connect_status_update)
        connect(port_check_thread, &PortCheckThread::status_update, this, &ServerTab::on_firewall_status_update);
    log_->info("{} 포트 {} 확인 시작", profile.square, port);
    port_check_thread->start();
}

void ServerTab::update_loading_text() {
    // Counts 0, 1, 2, 3 dots and starts over: the fifth tick has loadingDots at 4, and 4 % 4 gives
    // no dot again.
    loadingLabel->setText(QStringLiteral("확인중") + QString(loadingDots % 4, QLatin1Char('.')));
    ++loadingDots;
}

void ServerTab::on_firewall_status_update(const QString& status) {
    // A check still running as the server started (from the tray or the
    // restore) does not cover the firewall warning.
    if (firewall_warning_) return;
    portStatusLabel->setText(status);
    // Other texts keep the colour the label already has; only the confirmed state turns it green.
    if (status == QStringLiteral("확인됨"))
        portStatusLabel->setStyleSheet(server_tab_style::status_text(kGreen));
}

void ServerTab::on_port_check_finished(bool available, const QString& message, int /*port*/) {
    loadingTimer->stop();
    loadingLabel->hide();
    portStatusLabel->show();

    set_enabled({portCheckBtn, portInput, folderInput, findBtn, anonymous_switch()}, true);
    // Kept apart from the other inputs because anonymous mode leaves these two locked after the
    // check.
    set_enabled({userInput, passwordInput}, credentials_enabled());

    // Read again instead of assumed, since the server can have been started outside the tab while
    // the check ran. Start and stop then get opposite states, and the auto-start box follows stop.
    const bool running = is_server_running();
    startBtn->setEnabled(!running);
    stopBtn->setEnabled(running);
    autoStartCheckbox->setEnabled(running);

    port_checked = true;
    port_available = available;
    // One refusal is told apart by its message: a port that needs privileges shows that message,
    // with a hint on what to do. Any other failure shows as a port in use, whatever the message
    // said.
    if (available)
        show_status(QStringLiteral("확인됨"), kGreen);
    else if (message == kPortNeedsPrivileges)
        show_status(message, kRed, q(platform::privileged_port_hint(platform::executable_path())));
    else
        show_status(QStringLiteral("포트사용중!!"), kRed);
    // Comes after the result so that it replaces the status just written: for a running server the
    // firewall warning outranks the port check.
    if (running && firewall_warning_) show_firewall_warning();
}

// A result belongs to the port it was made for, so a changed text makes it void. This also runs
// when code changes the text, for example when check_port() fills in the default; the flags are
// set after that.
void ServerTab::on_port_changed(const QString& /*text*/) {
    port_checked = false;
    port_available = false;
    clear_status();
}

}  // namespace orvalis

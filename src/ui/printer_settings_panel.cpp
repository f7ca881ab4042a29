/*
 * Shows a PrinterSettings as labelled read-only rows, with copy buttons on the values a user would
 * type. set_settings() is the single entry for new data: it throws the old rows away through
 * clear_rows() and builds new ones in display order with add_row() and add_note(). The rows share
 * one grid and the counter next_row_, which moves down as each is added. Only the header label
 * outlives a rebuild, so pointers to fields and buttons hold only until the next set_settings().
 */
#include "ui/printer_settings_panel.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalis {

namespace {

using activity::ServerType;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Display text only: the fingerprint rows pass the empty fingerprint as the copy text, so this
// sentence never reaches the clipboard.
const QString kNotYet = QStringLiteral("아직 없음 (서버를 처음 시작할 때 만들어집니다)");

}  // namespace

// The layout starts as header and stretch; the closing set_settings(std::nullopt) puts the rows
// widget between them, so the panel is in its "no server" state before any data arrives.
PrinterSettingsPanel::PrinterSettingsPanel(QWidget* parent) : QGroupBox(QStringLiteral("프린터 설정값"), parent) {
    setObjectName(QStringLiteral("printerSettingsPanel"));
    setAccessibleName(QStringLiteral("프린터 설정값"));
    setAccessibleDescription(QStringLiteral("프린터의 주소록(FTP/SFTP 전송 설정)에 넣을 값"));
    auto* layout = new QVBoxLayout(this);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("printerSettingsHeader"));
    header_->setWordWrap(true);
    header_->setAccessibleName(QStringLiteral("보여 주는 서버"));
    layout->addWidget(header_);
    layout->addStretch(1);
    set_settings(std::nullopt);
}

// Looks the field up by the object name that add_row() gave it. The result is null for a key
// without a row, such as "tls_mode" while an FTP server is shown.
QLineEdit* PrinterSettingsPanel::value_field(const QString& key) const {
    return rows_widget_ ? rows_widget_->findChild<QLineEdit*>(QStringLiteral("printerValue_") + key) : nullptr;
}

void PrinterSettingsPanel::clear_rows() {
    // Deleting the parent widget also deletes its grid, labels, fields and buttons and takes it
    // out of the panel's layout. The two password pointers would dangle after this, hence the
    // resets that follow.
    delete rows_widget_;
    password_field_ = nullptr;
    password_toggle_ = nullptr;
    next_row_ = 0;
    rows_widget_ = new QWidget(this);
    rows_widget_->setObjectName(QStringLiteral("printerSettingsRows"));
    grid_ = new QGridLayout(rows_widget_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setColumnStretch(0, 1);
    grid_->setVerticalSpacing(2);
    // Below the header, above the stretch.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, rows_widget_);
}

// Adds one value under `key`, which names the field and its copy button for lookup. `value` is
// what is displayed and `copy_text` what the button copies; they differ where the display is a
// placeholder. Takes two grid rows and returns the field so that the caller can adjust it.
QLineEdit* PrinterSettingsPanel::add_row(const QString& key, const QString& label, const QString& value,
                                         const QString& copy_text, const QString& hint) {
    // The label on a line of its own, the value below it across the panel,
    // so that a long value (a fingerprint) stays readable in a narrow panel.
    auto* name = new QLabel(label, rows_widget_);
    grid_->addWidget(name, next_row_++, 0, 1, 3);
    // From here next_row_ - 1 is the row of this value until something else is added;
    // set_settings() relies on that to place the password toggle.
    const int row = next_row_++;
    auto* field = new QLineEdit(value, rows_widget_);
    field->setObjectName(QStringLiteral("printerValue_") + key);
    field->setReadOnly(true);
    // A line edit leaves its cursor at the end of the text, which would scroll a long value to its
    // tail; this shows the beginning.
    field->setCursorPosition(0);
    field->setAccessibleName(label);
    if (!hint.isEmpty()) {
        field->setToolTip(hint);
        field->setAccessibleDescription(hint);
    } else if (value.size() > 30) {
        field->setToolTip(value);
    }
    name->setBuddy(field);
    // Nothing to type for the modes: no copy button, the field across.
    const bool copyable = key != QLatin1String("transfer_mode") && key != QLatin1String("tls_mode");
    // The grid has three columns. A mode's field fills all of them, an ordinary field takes 0 and
    // 1 with the copy button in 2, and the password field takes only 0, leaving 1 for its toggle.
    const int columns = !copyable ? 3 : key == QLatin1String("password") ? 1 : 2;  // the password's toggle between
    grid_->addWidget(field, row, 0, 1, columns);
    if (!copyable) return field;

    auto* copy = new QPushButton(QStringLiteral("복사"), rows_widget_);
    copy->setObjectName(QStringLiteral("printerCopy_") + key);
    copy->setAccessibleName(label + QStringLiteral(" 복사"));
    copy->setToolTip(label + QStringLiteral("을(를) 클립보드에 복사"));
    // An empty copy text marks a row with nothing to copy, such as a missing address or
    // fingerprint.
    copy->setEnabled(!copy_text.isEmpty());
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is captured by value, so the button copies what its row was built with, whatever
    // the field's echo mode. The signal carries the label, not the copied value.
    connect(copy, &QPushButton::clicked, this, [this, label, copy_text] {
        QGuiApplication::clipboard()->setText(copy_text);
        emit copied(label);
    });
    grid_->addWidget(copy, row, 2);
    return field;
}

void PrinterSettingsPanel::add_note(const QString& text) {
    auto* note = new QLabel(text, rows_widget_);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("printerSettingsNote"));
    note->setAccessibleName(text);
    grid_->addWidget(note, next_row_++, 0, 1, 3);
}

// Driven by the toggle's checked state. The button's text and accessible name describe what the
// next click does, so they read "hide" while the password is visible.
void PrinterSettingsPanel::toggle_password(bool shown) {
    if (!password_field_ || !password_toggle_) return;
    password_field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    password_toggle_->setText(shown ? QStringLiteral("숨기기") : QStringLiteral("보기"));
    password_toggle_->setAccessibleName(shown ? QStringLiteral("비밀번호 숨기기") : QStringLiteral("비밀번호 보기"));
}

// Rebuilds every row even if nothing changed, so a password the user had revealed is masked again
// after each call.
void PrinterSettingsPanel::set_settings(const std::optional<PrinterSettings>& settings) {
    clear_rows();
    if (!settings) {
        header_->setText(QStringLiteral("보여 줄 서버가 없습니다."));
        return;
    }
    const PrinterSettings& s = *settings;
    const QString server = QString::fromLatin1(activity::server_display_name(s.server));
    header_->setText(s.running ? server + QStringLiteral(" 서버 · 실행 중")
                               : server + QStringLiteral(" 서버 · 중지됨 (시작하면 이 값으로 받습니다)"));

    // The placeholder uses the key "address0" as a real first address would, so
    // value_field("address0") finds a field in both cases.
    if (s.addresses.empty()) {
        add_row(QStringLiteral("address0"), QStringLiteral("서버 주소"),
                QStringLiteral("찾을 수 없음 (네트워크 연결을 확인하세요)"), {});
    }
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
        const QString address = q(s.addresses[i]);
        add_row(QStringLiteral("address") + QString::number(i),
                i == 0 ? QStringLiteral("서버 주소") : QStringLiteral("다른 주소"), address, address,
                i == 0 ? QStringLiteral("이 PC의 주소입니다. 프린터의 서버(호스트) 칸에 넣으세요.")
                       : QStringLiteral("이 PC의 다른 네트워크 주소입니다. 프린터가 그 네트워크에 있으면 이 주소를 "
                                        "넣으세요."));
    }
    if (!s.host_name.empty()) {
        add_row(QStringLiteral("host_name"), QStringLiteral("컴퓨터 이름"), q(s.host_name), q(s.host_name),
                QStringLiteral("주소 대신 이름을 받는 프린터에는 이 이름을 넣어도 됩니다."));
    }
    const QString port = QString::number(s.port);
    add_row(QStringLiteral("port"), QStringLiteral("포트"), port, port);

    const QString user = s.anonymous && s.user.empty() ? QStringLiteral("anonymous") : q(s.user);
    add_row(QStringLiteral("user"), QStringLiteral("사용자 이름"), user, user);

    const QString password = q(s.password);
    password_field_ = add_row(QStringLiteral("password"), QStringLiteral("비밀번호"), password, password);
    password_field_->setEchoMode(QLineEdit::Password);
    password_toggle_ = new QPushButton(QStringLiteral("보기"), rows_widget_);
    password_toggle_->setObjectName(QStringLiteral("printerPasswordShow"));
    password_toggle_->setCheckable(true);
    password_toggle_->setAccessibleName(QStringLiteral("비밀번호 보기"));
    password_toggle_->setEnabled(!password.isEmpty());
    password_toggle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(password_toggle_, &QPushButton::toggled, this, &PrinterSettingsPanel::toggle_password);
    // Must come before the next add_row() call, since next_row_ - 1 is the password's value row
    // only until then.
    grid_->addWidget(password_toggle_, next_row_ - 1, 1);

    add_row(QStringLiteral("path"), QStringLiteral("경로"), QStringLiteral("/"), QStringLiteral("/"),
            QStringLiteral("받는 폴더의 맨 위입니다. 폴더 칸이 있으면 / 를 넣거나 비워 두세요."));
    // Passive mode concerns FTP's separate data connections; SFTP runs over a single SSH
    // connection and has no such choice.
    if (s.server != ServerType::sftp) {
        add_row(QStringLiteral("transfer_mode"), QStringLiteral("전송 모드"), QStringLiteral("패시브 모드"), {},
                QStringLiteral("프린터에서 패시브(PASV) 모드를 켜세요."));
    }
    if (s.server == ServerType::ftps) {
        add_row(QStringLiteral("tls_mode"), QStringLiteral("TLS 방식"),
                QStringLiteral("명시적 TLS(FTPES)와 암시적 TLS 모두 됩니다"), {});
        // Kept apart from the displayed text so that an empty fingerprint shows kNotYet while its
        // copy button stays disabled.
        const QString fingerprint = q(s.certificate_fingerprint);
        add_row(QStringLiteral("certificate_fingerprint"), QStringLiteral("인증서 지문 (SHA-256)"),
                fingerprint.isEmpty() ? kNotYet : fingerprint, fingerprint,
                QStringLiteral("프린터가 서버 인증서를 보여 주면 이 값과 같은지 확인하세요."));
    }
    if (s.server == ServerType::sftp) {
        const QString fingerprint = q(s.host_key_fingerprint);
        add_row(QStringLiteral("host_key_fingerprint"), QStringLiteral("호스트 키 지문"),
                fingerprint.isEmpty() ? kNotYet : fingerprint, fingerprint,
                QStringLiteral("프린터가 서버의 호스트 키를 보여 주면 이 값과 같은지 확인하세요."));
    }
    // read_printer_settings() sets this flag for plain FTP only, so the note does not appear for
    // the other two servers when the values come from there.
    if (s.anonymous) add_note(QStringLiteral("익명 모드: 사용자 이름과 비밀번호는 아무것이나 됩니다."));
}

}  // namespace orvalis

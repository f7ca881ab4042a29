#pragma once

// "프린터 설정값": the values to type into the printer's address book, one
// row each with a copy button: the server address (every LAN address, the
// tab's first, and the PC's name), the port, the user name, the password
// (masked until "보기"), the path "/", for FTP and FTPS the passive mode, for
// FTPS that explicit and implicit TLS are both accepted and the certificate's
// fingerprint, for SFTP the host key's fingerprint. The rows are rebuilt at
// each set_settings(). GUI thread only.

#include "ui/printer_settings.h"

#include <QGroupBox>
#include <QString>

#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class PrinterSettingsPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit PrinterSettingsPanel(QWidget* parent = nullptr);

    // The values of the server to show; nothing shows that there is none.
    void set_settings(const std::optional<PrinterSettings>& settings);

    // The field of a value by its key ("address0", "address1"..., "host_name",
    // "port", "user", "password", "path", "transfer_mode", "tls_mode",
    // "certificate_fingerprint", "host_key_fingerprint"), or null; its copy
    // button is named "printerCopy_<key>" and its field "printerValue_<key>".
    QLineEdit* value_field(const QString& key) const;
    // The password row's "보기" toggle, or null while no password row is shown.
    QPushButton* password_toggle() const { return password_toggle_; }

signals:
    // A value went to the clipboard; `label` names it ("포트").
    void copied(const QString& label);

private:
    void clear_rows();
    // One value: its label, the value in a read-only field, its copy button.
    // An empty `copy_text` leaves the button disabled.
    QLineEdit* add_row(const QString& key, const QString& label, const QString& value, const QString& copy_text,
                       const QString& hint = {});
    void add_note(const QString& text);
    void toggle_password(bool shown);

    QLabel* header_ = nullptr;
    QWidget* rows_widget_ = nullptr;
    QGridLayout* grid_ = nullptr;
    int next_row_ = 0;
    QLineEdit* password_field_ = nullptr;
    QPushButton* password_toggle_ = nullptr;
};

}  // namespace orvalis

#pragma once

// Port availability check of the server tabs. A PortCheckThread answers, on
// a worker thread of its own, whether a TCP port is free on this PC: first
// from the system's connection table (the lines of `netstat -an`), then by
// trial binds on the wildcard address and the PC's LAN address. The run
// touches no widget; its only outputs are the two signals, which reach the
// tab on the GUI thread (queued). One object serves one check.

#include "platform/net_table.h"

#include <QString>
#include <QThread>

#include <functional>
#include <string>

namespace orvalis {

// The message of a check whose trial bind the system refused for want of
// privileges (a port below 1024 for an ordinary user), not for a taker.
inline const QString kPortNeedsPrivileges = QStringLiteral("권한필요!!");

// The colours of a tab's status texts: success, refusal, work in progress.
inline const QString kGreen = QStringLiteral("#27ae60");
inline const QString kRed = QStringLiteral("#e74c3c");
inline const QString kBlue = QStringLiteral("#3498db");

// A trial bind of a TCP port on the wildcard address, as a check makes it:
// free, taken by another program, or refused for want of privileges.
enum class PortProbe { free, in_use, needs_privileges };
PortProbe probe_port(int port);

class PortCheckThread : public QThread {
    Q_OBJECT

public:
    using TableSource = std::function<platform::ConnectionTable()>;
    using AddressSource = std::function<std::string()>;

    explicit PortCheckThread(int port, QObject* parent = nullptr);

    // True when the connection table shows the port LISTENING or
    // ESTABLISHED (local or remote end). Never fails: every error gives false.
    bool check_port_with_netstat();

    // Test seams: where the connection table and the LAN address come from
    // (by default platform::read_connection_table and get_local_ip). Set
    // before start().
    void set_table_source(TableSource source) { table_source_ = std::move(source); }
    void set_address_source(AddressSource source) { address_source_ = std::move(source); }

    // The port to test, 1 to 65535 (the tab validates the range).
    int port;

signals:
    // The result, emitted exactly once per run as the last thing it does.
    // Separate from QThread's own end-of-thread notification.
    void finished(bool available, const QString& message);
    // "확인됨", immediately before a positive finished.
    void status_update(const QString& status);

protected:
    void run() override;

private:
    TableSource table_source_;
    AddressSource address_source_;
};

}  // namespace orvalis

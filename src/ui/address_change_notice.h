#pragma once

// Tells the user, while a server runs, that the PC's LAN address has become
// another one, so that every printer sending to the old one fails until its
// server address is changed: a balloon "PC 주소가 바뀌었습니다: <old> →
// <new>. 프린터의 서버 주소를 바꾸세요." once per change, the tabs' address
// label, a log line (logger "address_notice") and an event for the activity
// window. A lost address (no network) says so instead; an address that
// comes back as it was before the loss needs nothing done on the printers
// and gets no balloon.
//
// Threads: the AddressWatcher reports on its own thread; the report is
// handed to this object's (the GUI) thread queued, where everything else
// runs. A report that arrives after the watch ended, or from an earlier
// watch, is dropped.

#include "activity/event_sink.h"
#include "host/address_watcher.h"
#include "log/logger.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvalis {

class AddressChangeNotice : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Shows the balloon text (the tray's notification).
        std::function<void(const QString& text)> notify;
        // Shows the current address where the tabs show it.
        std::function<void(const QString& address)> show_address;
        // Records the change for the activity window; may be null.
        activity::EventSink* events = nullptr;
        // The watcher's address source, notifications and timing; the
        // system's unless replaced (tests).
        AddressWatcher::Options watch;
    };

    explicit AddressChangeNotice(Hooks hooks, QObject* parent = nullptr);
    // Ends the watch; no report is handled afterwards.
    ~AddressChangeNotice() override;

    // A server has started: watch the address from `shown_address`, the one
    // its tab shows (no address there: the watcher reads it first, without a
    // notice). A watch already running starts afresh.
    void server_started(activity::ServerType server, const std::string& shown_address);
    // The server has stopped: the watch ends.
    void server_stopped();
    bool watching() const { return watcher_ != nullptr; }

    // "PC 주소가 바뀌었습니다: 192.168.0.10 → 192.168.0.23. 프린터의 서버 주소를 바꾸세요."
    static QString change_text(const std::string& old_address, const std::string& new_address);
    // The text when the PC has no LAN address any more.
    static QString lost_text();

signals:
    // GUI thread, after the change was handled (balloon, label, log).
    void address_changed(const QString& old_address, const QString& new_address);

private:
    void on_change(std::uint64_t watch, const std::string& old_address, const std::string& new_address);

    Hooks hooks_;
    Logger log_;
    std::unique_ptr<AddressWatcher> watcher_;
    activity::ServerType server_ = activity::ServerType::ftp;
    // Counts the watches; a report names the watch it belongs to.
    std::uint64_t watch_ = 0;
    // The address the printers were last told to use (the one shown at the
    // start, or the last change announced); empty while unknown.
    std::string announced_;
};

}  // namespace orvalis

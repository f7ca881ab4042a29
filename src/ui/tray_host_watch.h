#pragma once

// Tells the window when the desktop's system tray may have come or gone
// (a panel that starts after the program, a tray host that dies). Qt docks
// its icon into a tray that appears, but gives the program no signal; this
// watches the window system's native events (platform/tray_host_events.h)
// and calls back once per batch of hints, after Qt has handled the events
// itself, so that QSystemTrayIcon::isSystemTrayAvailable() then answers
// for the new state. GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

namespace orvalis {

class TrayHostWatch : public QObject, public QAbstractNativeEventFilter {
public:
    // Installs itself as the application's native event filter.
    TrayHostWatch(std::function<void()> on_hint, QObject* parent);
    ~TrayHostWatch() override;

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

private:
    std::function<void()> on_hint_;
    // A call back is queued and not yet run.
    bool pending_ = false;
};

}  // namespace orvalis

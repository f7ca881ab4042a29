#include "ui/tray_host_watch.h"

#include "platform/tray_host_events.h"

#include <QCoreApplication>
#include <QTimer>

#include <string_view>
#include <utility>

namespace orvalis {

TrayHostWatch::TrayHostWatch(std::function<void()> on_hint, QObject* parent)
    : QObject(parent), on_hint_(std::move(on_hint)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayHostWatch::~TrayHostWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    if (pending_ ||
        !platform::may_announce_tray_change(std::string_view(event_type.constData(), event_type.size()), message))
        return false;
    // The filter sees the event before Qt does: the check waits for the
    // next turn of the event loop, when Qt knows the tray's new state.
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (on_hint_) on_hint_();
    });
    return false;
}

}  // namespace orvalis

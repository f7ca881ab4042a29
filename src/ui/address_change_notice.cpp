/*
 * Watches the PC's address while a server runs and tells the user when the printers are left with
 * an old one. server_started() starts an AddressWatcher, whose callback queues each change to this
 * object's thread, where on_change() acts on it. announced_ holds the address the printers are
 * taken to have; watch_ numbers the watches, so that late news of an ended one can be told apart.
 */
#include "ui/address_change_notice.h"

#include "host/network_utils.h"

#include <QMetaObject>

#include <utility>

namespace orvalis {

namespace {

bool known(const std::string& address) { return !address.empty() && address != kUnknownAddress; }

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AddressChangeNotice::AddressChangeNotice(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), log_(get_logger("address_notice")) {}

// Stops the watcher while the object that its callback captures is still whole.
AddressChangeNotice::~AddressChangeNotice() { server_stopped(); }

QString AddressChangeNotice::change_text(const std::string& old_address, const std::string& new_address) {
    return QStringLiteral("PC 주소가 바뀌었습니다: %1 → %2. 프린터의 서버 주소를 바꾸세요.")
        .arg(q(old_address), q(new_address));
}

QString AddressChangeNotice::lost_text() {
    return QStringLiteral("PC의 네트워크 주소를 찾을 수 없습니다. 네트워크 연결을 확인하세요. 그동안 프린터는 이 PC로 "
                          "보낼 수 없습니다.");
}

void AddressChangeNotice::server_started(activity::ServerType server, const std::string& shown_address) {
    server_stopped();
    server_ = server;
    announced_ = known(shown_address) ? shown_address : std::string();
    // The callback carries its own copy of the number; reading watch_ when the news comes would
    // give the latest watch's number instead.
    const std::uint64_t watch = ++watch_;
    watcher_ = std::make_unique<AddressWatcher>(
        [this, watch](const std::string& old_address, const std::string& new_address) {
            // The watcher's thread: only hand the news on.
            QMetaObject::invokeMethod(
                this, [this, watch, old_address, new_address] { on_change(watch, old_address, new_address); },
                Qt::QueuedConnection);
        },
        hooks_.watch);
    // A label that shows no address is no baseline: the watcher reads one first.
    watcher_->start(announced_);
}

// watch_ isn't raised here: news still queued is dropped in on_change() because watcher_ is null.
void AddressChangeNotice::server_stopped() {
    if (!watcher_) return;
    watcher_->stop();
    watcher_.reset();
}

void AddressChangeNotice::on_change(std::uint64_t watch, const std::string& old_address,
                                    const std::string& new_address) {
    if (watch != watch_ || !watcher_) return;  // from a watch that has ended

    // announced_ is kept through an outage, so a return to the same address asks nothing of the
    // user.
    if (!known(new_address)) {
        log_->warn("PC 주소를 찾을 수 없음 (이전 주소 {}): 프린터가 이 PC로 보낼 수 없음", old_address);
        if (hooks_.notify) hooks_.notify(lost_text());
    } else if (new_address == announced_) {
        // Back to the address the printers already have.
        log_->info("PC 주소가 다시 {}: 프린터 설정은 바꿀 필요 없음", new_address);
    } else {
        // After A, an outage and then B, old_address may name no address; announced_ still gives
        // the notice its A.
        const std::string from = announced_.empty() ? old_address : announced_;
        log_->info("PC 주소 변경 알림: {} → {}", from, new_address);
        if (hooks_.notify) hooks_.notify(change_text(from, new_address));
        announced_ = new_address;
    }
    // The label, the event and the signal follow every change that gets this far, even one that
    // needs no notice.
    if (hooks_.show_address) hooks_.show_address(q(new_address));
    if (hooks_.events)
        hooks_.events->report(
            activity::make_event(server_, {}, activity::AddressChanged{old_address, new_address}));
    emit address_changed(q(old_address), q(new_address));
}

}  // namespace orvalis

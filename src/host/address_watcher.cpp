#include "address_watcher.h"

#include "log/logger.h"
#include "network_utils.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace orvalis {
namespace {

using Clock = std::chrono::steady_clock;

Logger watch_log() { return get_logger("orvalis_receiver.network"); }

// The longest single wait of the watcher's thread; it then looks at its
// flags again even if nothing woke it.
constexpr auto kLongestWait = std::chrono::minutes(1);

long long whole_seconds(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// ---- AddressWatchState ------------------------------------------------------

AddressWatchState::AddressWatchState(AddressWatchTiming timing, bool notifications, time_point now,
                                     std::string baseline)
    : timing_(timing), notifications_(notifications), address_(std::move(baseline)),
      next_poll_(address_.empty() ? now : now + timing.poll_interval) {}

void AddressWatchState::notified(time_point now) {
    if (!burst_) {
        burst_ = true;
        burst_first_ = now;
    }
    burst_last_ = now;
}

void AddressWatchState::notifications_lost(time_point now) {
    // Whatever made the channel fail may have moved the address too.
    notifications_ = false;
    next_poll_ = now;
}

AddressWatchState::time_point AddressWatchState::next_read() const {
    time_point next = time_point::max();
    // Polling, and the first read when there is no baseline (due at once).
    if (address_.empty() || !notifications_) next = next_poll_;
    if (burst_) next = std::min({next, burst_last_ + timing_.debounce, burst_first_ + timing_.debounce_limit});
    return next;
}

std::optional<AddressChange> AddressWatchState::observe(std::string address, time_point read_started) {
    if (address.empty()) address = kUnknownAddress;
    if (burst_) {
        // A notification after the read began may announce what the read
        // missed: it opens the next burst.
        if (burst_last_ <= read_started) {
            burst_ = false;
        } else {
            burst_first_ = burst_last_;
        }
    }
    next_poll_ = read_started + timing_.poll_interval;
    std::string old = std::exchange(address_, std::move(address));
    if (old.empty() || old == address_) return std::nullopt;
    return AddressChange{std::move(old), address_};
}

// ---- AddressWatcher ---------------------------------------------------------

// What the watcher's thread shares with its owner and with the notifier. The
// thread keeps it alive, so a thread that stop() leaves behind still finds it.
struct AddressWatcher::Shared {
    AddressWatchTiming timing;
    AddressSource source;
    ChangeCallback on_change;

    std::mutex mutex;  // guards the flags below
    std::condition_variable wake;
    bool stopping = false;
    bool news = false;  // a notification came since the thread last looked
    bool lost = false;  // the notifications ended
    bool finished = false;
    std::condition_variable finished_cv;

    // Held while the callback runs; once `closed` is set no callback starts.
    std::mutex report_mutex;
    bool closed = false;
};

AddressWatcher::AddressWatcher(ChangeCallback on_change) : AddressWatcher(std::move(on_change), Options{}) {}

AddressWatcher::AddressWatcher(ChangeCallback on_change, Options options)
    : on_change_(std::move(on_change)), options_(std::move(options)) {
    if (!options_.source) options_.source = [] { return get_local_ip(false); };
    if (!options_.notifier) options_.notifier = &platform::AddressChangeNotifier::start;
}

AddressWatcher::~AddressWatcher() { stop(); }

void AddressWatcher::start(std::string current_address) {
    if (running()) return;
    auto shared = std::make_shared<Shared>();
    shared->timing = options_.timing;
    shared->source = options_.source;
    shared->on_change = on_change_;

    // Listening starts before the baseline is read, so that a change during
    // that read is not missed.
    std::string error;
    notifier_ = options_.notifier(
        [weak = std::weak_ptr<Shared>(shared)](platform::AddressEvent event) {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->mutex);
                (event == platform::AddressEvent::changed ? s->news : s->lost) = true;
            }
            s->wake.notify_all();
        },
        error);
    notified_by_system_ = notifier_ != nullptr;
    if (!notified_by_system_) {
        watch_log()->info("주소 변경 알림을 받을 수 없음 ({}), {}초마다 주소 확인", error,
                          whole_seconds(options_.timing.poll_interval));
    }
    shared_ = shared;
    thread_ = std::thread(&AddressWatcher::run, std::move(shared), notified_by_system_, std::move(current_address));
}

void AddressWatcher::stop() {
    if (!running()) return;
    // No notification arrives once the notifier is gone.
    notifier_.reset();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    {
        // Waits for a callback in progress; none starts after this.
        std::lock_guard lock(shared_->report_mutex);
        shared_->closed = true;
    }
    bool finished;
    {
        std::unique_lock lock(shared_->mutex);
        finished = shared_->finished_cv.wait_for(lock, options_.stop_limit, [&] { return shared_->finished; });
    }
    if (finished) {
        thread_.join();
    } else {
        // A read of the address that hangs (a name lookup, say) must not
        // hold the owner: the thread ends by itself after it and reports
        // nothing, and it owns everything it still touches.
        watch_log()->warn("주소 확인이 끝나지 않아 감시 스레드를 기다리지 않음");
        thread_.detach();
    }
    shared_.reset();
}

void AddressWatcher::run(std::shared_ptr<Shared> s, bool notifications, std::string baseline) {
    platform::set_current_thread_name("address-watcher");
    AddressWatchState state(s->timing, notifications, Clock::now(), std::move(baseline));
    std::unique_lock lock(s->mutex);
    while (!s->stopping) {
        const auto now = Clock::now();
        if (std::exchange(s->news, false)) state.notified(now);
        if (std::exchange(s->lost, false)) {
            watch_log()->warn("주소 변경 알림이 끊김, {}초마다 주소 확인", whole_seconds(s->timing.poll_interval));
            state.notifications_lost(now);
        }
        if (!state.read_due(now)) {
            s->wake.wait_until(lock, std::min(state.next_read(), now + kLongestWait));
            continue;
        }

        lock.unlock();
        std::string address;
        try {
            address = s->source();
        } catch (const std::exception& e) {
            // Counts as no address at all.
            watch_log()->warn("주소 확인 실패: {}", e.what());
        }
        lock.lock();
        if (s->stopping) break;
        const auto change = state.observe(std::move(address), now);
        if (!change) continue;

        lock.unlock();
        {
            std::lock_guard report(s->report_mutex);
            if (!s->closed) {
                watch_log()->info("PC 주소 변경: {} → {}", change->old_address, change->new_address);
                s->on_change(change->old_address, change->new_address);
            }
        }
        lock.lock();
    }
    s->finished = true;
    s->finished_cv.notify_all();
}

}  // namespace orvalis

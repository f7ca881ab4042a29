#pragma once

// Watching the PC's LAN address, so that the user can be told when the
// address to type into the printers has become another one. The system's
// change notifications (platform/address_changes.h) say only that something
// may have changed, several times for one change; the watcher waits for a
// burst to settle, reads the address again and reports a change once, as
// (old, new). Without notifications it reads the address once a minute.
// Logs through the logger "orvalis_receiver.network".

#include "platform/address_changes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orvalis {

struct AddressChange {
    std::string old_address;
    std::string new_address;

    bool operator==(const AddressChange&) const = default;
};

struct AddressWatchTiming {
    // After a notification, how long the watcher waits for the rest of its
    // burst before it reads the address; each further notification restarts
    // the wait...
    std::chrono::milliseconds debounce{std::chrono::seconds(2)};
    // ...but a burst never postpones the read by more than this, counted
    // from its first notification.
    std::chrono::milliseconds debounce_limit{std::chrono::seconds(10)};
    // Without notifications: the time between two reads.
    std::chrono::milliseconds poll_interval{std::chrono::minutes(1)};
};

// The watcher's decisions, without threads and without a clock of its own:
// when the address is to be read, and whether what was read is a change to
// report. The caller passes every time. Not thread-safe; AddressWatcher
// uses it on its thread only.
class AddressWatchState {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // `notifications`: whether the system reports changes (else it polls).
    // `baseline`: the address the user sees now; empty when unknown yet,
    // which makes the first read due at once and take its result as the
    // baseline without reporting it.
    AddressWatchState(AddressWatchTiming timing, bool notifications, time_point now, std::string baseline = {});

    // A notification arrived.
    void notified(time_point now);
    // The notifications ended: poll from now on.
    void notifications_lost(time_point now);

    // When the address is to be read next; time_point::max() while it waits
    // for a notification.
    time_point next_read() const;
    bool read_due(time_point now) const { return now >= next_read(); }

    // The address read by a read that started at `read_started`; the change
    // to report when it differs from the last address. Notifications that
    // came after the read started still count. An empty address counts as
    // kUnknownAddress.
    std::optional<AddressChange> observe(std::string address, time_point read_started);

    // The last address read (or the baseline); empty before the first read.
    const std::string& address() const { return address_; }
    bool polling() const { return !notifications_; }

private:
    AddressWatchTiming timing_;
    bool notifications_;
    std::string address_;
    time_point next_poll_;
    // The burst of notifications waiting for its read.
    bool burst_ = false;
    time_point burst_first_{};
    time_point burst_last_{};
};

// Runs AddressWatchState on a thread of its own with the steady clock, fed
// by the system's notifications. The callback runs on the watcher's thread;
// a window hands the news on to its own thread from there.
//
// Threads: start() and stop() belong to the owner's thread; the notifier's
// thread only sets a flag under mutex_ of the shared state; the watcher's
// thread reads the address (outside that mutex) and reports.
class AddressWatcher {
public:
    using ChangeCallback = std::function<void(const std::string& old_address, const std::string& new_address)>;
    // Reads the LAN address now (kUnknownAddress when there is none; an
    // exception counts as none).
    using AddressSource = std::function<std::string()>;
    // Starts the system's notifications; null with the error set when there
    // are none.
    using NotifierFactory = std::function<std::unique_ptr<platform::AddressChangeNotifier>(
        platform::AddressChangeNotifier::Callback, std::string& error)>;

    struct Options {
        AddressWatchTiming timing;
        // get_local_ip without its cache unless replaced.
        AddressSource source;
        // platform::AddressChangeNotifier::start unless replaced.
        NotifierFactory notifier;
        // How long stop() waits for a read of the address in progress; after
        // that it leaves the thread to end by itself (it reports nothing).
        std::chrono::milliseconds stop_limit{std::chrono::seconds(5)};
    };

    explicit AddressWatcher(ChangeCallback on_change);
    AddressWatcher(ChangeCallback on_change, Options options);
    ~AddressWatcher();  // stop()
    AddressWatcher(const AddressWatcher&) = delete;
    AddressWatcher& operator=(const AddressWatcher&) = delete;

    // Starts watching from `current_address`, the address the user sees now
    // (empty: the watcher reads it first, on its thread, without reporting
    // it). Does nothing while it runs already.
    void start(std::string current_address = {});
    // Stops watching; no callback runs once it returns. Never call it from
    // the callback.
    void stop();
    bool running() const { return thread_.joinable(); }
    // Whether the system notifies changes (false: the watcher polls); as
    // found by the last start().
    bool notified_by_system() const { return notified_by_system_; }

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared, bool notifications, std::string baseline);

    ChangeCallback on_change_;
    Options options_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::AddressChangeNotifier> notifier_;
    std::thread thread_;
    bool notified_by_system_ = false;
};

}  // namespace orvalis

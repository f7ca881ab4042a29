#pragma once

// Brings the news of the run's event journal to the GUI thread. The servers
// report on their own threads; the journal stores each event at once and
// tells the feed, which posts one queued call to its own (the GUI) thread,
// and only when none is pending: a burst of reports becomes one changed()
// signal, so the queue to the GUI thread never holds more than one call
// however fast the servers report. Whoever handles changed() reads the new
// events from the journal (events_after) and its device summaries.
//
// Threads: constructed and destroyed on the GUI thread; the journal's
// listener runs on the reporting threads and touches only pending_. A
// journal has one feed at a time.

#include "activity/event_journal.h"

#include <QObject>

#include <atomic>

namespace orvalis {

class ActivityFeed : public QObject {
    Q_OBJECT

public:
    explicit ActivityFeed(activity::EventJournal& journal, QObject* parent = nullptr);
    // Detaches from the journal: no listener call runs once it returns, and
    // a pending call goes with the object.
    ~ActivityFeed() override;
    ActivityFeed(const ActivityFeed&) = delete;
    ActivityFeed& operator=(const ActivityFeed&) = delete;

    activity::EventJournal& journal() const { return journal_; }

signals:
    // GUI thread: events have been reported since the last changed().
    void changed();

private:
    void deliver();

    activity::EventJournal& journal_;
    std::atomic<bool> pending_{false};
};

}  // namespace orvalis

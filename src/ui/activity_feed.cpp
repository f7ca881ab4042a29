#include "ui/activity_feed.h"

#include <QMetaObject>

namespace orvalis {

ActivityFeed::ActivityFeed(activity::EventJournal& journal, QObject* parent) : QObject(parent), journal_(journal) {
    journal_.set_listener([this] {
        if (!pending_.exchange(true)) QMetaObject::invokeMethod(this, &ActivityFeed::deliver, Qt::QueuedConnection);
    });
}

ActivityFeed::~ActivityFeed() { journal_.set_listener({}); }

void ActivityFeed::deliver() {
    // Cleared before the signal, so that a report during its handling posts
    // the next call.
    pending_ = false;
    emit changed();
}

}  // namespace orvalis

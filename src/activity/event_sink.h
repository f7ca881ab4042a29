#pragma once

// Where a server reports what happened to the devices it serves. The servers
// hold an EventSink given by whoever built them (the journal of the run, or
// nothing) and report on their own threads, beside their log lines.

#include "activity/server_event.h"

namespace orvalis::activity {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Any thread. Returns quickly and never throws: a server's session must
    // not wait for whoever watches it.
    virtual void report(const ServerEvent& event) = 0;
};

}  // namespace orvalis::activity

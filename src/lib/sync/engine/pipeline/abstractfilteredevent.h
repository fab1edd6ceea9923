#pragma once

#include "watcher/event.h"

#include <QString>

#include <functional>
#include <memory>

// One live filter of the local event chain: made for an event its kind
// accepts, it takes further events while it has work and is dropped when
// process() answers Finished.
class AbstractFilteredEvent
{
public:
    using Sink = std::function<void(std::shared_ptr<Event>)>;
    enum Progress : int { Pending = 0, Finished = 1, Dropped = 2 };

    virtual ~AbstractFilteredEvent() = default;

    virtual bool wants(const std::shared_ptr<Event> &event) const = 0;
    // true: the event is consumed.
    virtual bool absorb(const std::shared_ptr<Event> &event) = 0;
    virtual int process(qint64 nowMs, const Sink &output, const Sink &input) = 0;
    virtual QString name() const = 0;
    // A folder below which alone this filter wants events; empty when it may
    // want any path. Lets the chain find the few filters an event concerns.
    virtual QString anchor() const { return QString(); }
};

// An announcement made by a filter: an Added of an entry found on disk.
std::shared_ptr<Event> announcement(const QString &path, bool isDir);

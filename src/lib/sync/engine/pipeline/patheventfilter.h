#pragma once

#include "watcher/event.h"

#include <QVector>

#include <functional>
#include <memory>

namespace HSync {

// Predicates tried in order; the first that holds drops the event.
class PathEventFilter
{
public:
    using Predicate = std::function<bool(const std::shared_ptr<Event> &)>;

    void add(Predicate predicate) { m_predicates.append(std::move(predicate)); }
    bool filter(const std::shared_ptr<Event> &event) const;

private:
    QVector<Predicate> m_predicates;
};

} // namespace HSync

/*
 * Asks the stored predicates in turn; the first match drops the event, and without one it stays.
 */
#include "pipeline/patheventfilter.h"

namespace HSync {

bool PathEventFilter::filter(const std::shared_ptr<Event> &event) const
{
    for (const Predicate &predicate : m_predicates) {
        if (predicate(event))
            return true;
    }
    return false;
}

} // namespace HSync

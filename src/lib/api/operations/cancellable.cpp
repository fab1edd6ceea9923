/*
 * Groups running calls, each held with its stub, so that they can be aborted together. A reset
 * m_stub marks the group as cancelled.
 */
#include "cancellable.h"

#include "stub.h"

#include <QtGlobal>

namespace Hftp {

cancellable::cancellable(std::shared_ptr<stub> owner)
    : m_stub(std::move(owner))
{
}

cancellable::cancellable(std::shared_ptr<stub> owner, hftp_worker_id id)
    : m_stub(std::move(owner))
{
    m_calls.emplace_back(m_stub, id);
}

void cancellable::cancel()
{
    if (!m_stub) {
        qWarning("Double cancel: %p object is invalidated", static_cast<void *>(this));
        return;
    }
    // The list is emptied before the aborts, so a cancel() made from within one finds no call to
    // abort again.
    const auto calls = std::exchange(m_calls, {});
    for (const auto &call : calls) {
        if (call.first)
            call.first->abort(call.second);
    }
    m_stub.reset();
}

void cancellable::add(const std::shared_ptr<cancellable> &other)
{
    if (!other || other.get() == this)
        return;
    const auto calls = other->m_calls;
    // Calls that join a cancelled group are aborted at once, or they would run on with nobody to
    // stop them through it.
    if (!m_stub) {
        for (const auto &call : calls) {
            if (call.first)
                call.first->abort(call.second);
        }
        return;
    }
    m_calls.insert(m_calls.end(), calls.begin(), calls.end());
}

std::vector<hftp_worker_id> cancellable::ids() const
{
    std::vector<hftp_worker_id> out;
    for (const auto &call : m_calls)
        out.push_back(call.second);
    return out;
}

} // namespace Hftp

/*
 * Holds failed requests until a wait has passed. handle claims a request into m_waiting and
 * take_due gives back those whose time has come. drop and drop_tag move requests to m_handedBack
 * as cancelled, so these leave through take_due as well. No timer runs here, so the owner has to
 * keep calling take_due.
 */
#include "errors/delayerrorhandler.h"

#include "timeutils.h"

namespace hupl {

delay_error_handler::delay_error_handler(Clock now)
    : m_now(std::move(now))
{
}

qint64 delay_error_handler::now() const
{
    return m_now ? m_now() : currentTimeMs();
}

QString delay_error_handler::name() const
{
    return QStringLiteral("delay_error_handler");
}

QPair<bool, Action> delay_error_handler::handle(uploadrequest_ptr request, Error error)
{
    // A request with 50 attempts can still be claimed; one with 51 cannot.
    if (!request || request->attempts > MaxAttempts)
        return { false, None };
    qint64 wait = 0;
    // The sync waits until the file stands still and sends it again itself:
    // a fixed pause would send a file still being written once per pause.
    if (error.code() == Error::DataChanged && request->data->tag == SyncTag)
        return { false, None };
    // On the third attempt changed data waits 30 s and a time-out 15 s.
    if (error.code() == Error::DataChanged)
        wait = qint64(request->attempts) * 10000;
    else if (error.code() == Error::Timeout)
        wait = qint64(request->attempts) * 5000;
    else
        return { false, None };
    m_waiting.append({ std::move(request), now() + wait });
    return { true, Waiting };
}

QList<handled_error_ptr> delay_error_handler::take_due()
{
    QList<handled_error_ptr> result;
    // The swap empties m_handedBack, so each cancelled request is returned once, ahead of the due
    // ones.
    result.swap(m_handedBack);
    const qint64 at = now();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->due < at) {
            result.append(std::make_shared<handled_error>(it->request));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    return result;
}

bool delay_error_handler::drop(upload_id_t id)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->request->id == id) {
            // The request is copied before erase invalidates the iterator.
            m_handedBack.append(
                std::make_shared<handled_error>(it->request, Error(Error::Cancelled, QString())));
            m_waiting.erase(it);
            return true;
        }
    }
    return false;
}

// Cancels every waiting request with the tag and returns how many there were.
int delay_error_handler::drop_tag(tag_t tag)
{
    int dropped = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->request->data->tag == tag) {
            m_handedBack.append(
                std::make_shared<handled_error>(it->request, Error(Error::Cancelled, QString())));
            it = m_waiting.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

} // namespace hupl

/*
 * Checks a record for a user id and queues it to the attribute worker's thread, so the caller does
 * not wait for the token or the network. A handle taken while no worker runs stays empty, and its
 * valid requests are dropped without a log line.
 */
#include "attributepusher.h"

#include "attributeworker.h"
#include "logger.h"

namespace intercom {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("INTERCOM"));
    return logger;
}

} // namespace

std::shared_ptr<pusher> pusher::instance()
{
    auto handle = std::make_shared<pusher>();
    handle->m_worker = worker::current();
    return handle;
}

void pusher::push(const intercom::data &data)
{
    if (!data.isValid()) {
        log().warn(QStringLiteral("Unable to push invalid data"));
        return;
    }
    // The worker is the call's context, so Qt discards the queued call if the worker is destroyed
    // first.
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker, data] { w->push(data); }, Qt::QueuedConnection);
}

void pusher::notify(const QString &key, const intercom::data &data)
{
    if (!data.isValid()) {
        log().warn(QStringLiteral("unable to notify with invalid data"));
        return;
    }
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker, key, data] { w->notify(key, data); }, Qt::QueuedConnection);
}

} // namespace intercom

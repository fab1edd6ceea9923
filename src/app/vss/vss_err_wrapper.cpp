/*
 * Matches copy requests with the uploads that wait for them. request() files an upload id under
 * its absolute path, and finished_request() answers all ids filed under the path that completed.
 * The mutex guards that table alone; callbacks run outside it.
 */
#include "vss_err_wrapper.h"

#include "vss/client.h"

#include <QFileInfo>

vss_err_wrapper::vss_err_wrapper(completion done, std::shared_ptr<HVss::Client> client, QObject *parent)
    : QObject(parent)
    , m_done(std::move(done))
    , m_client(client ? std::move(client) : std::make_shared<HVss::Client>())
{
    connect(m_client.get(), &HVss::Client::requestCompleted, this, &vss_err_wrapper::finished_request);
}

vss_err_wrapper::~vss_err_wrapper() = default;

void vss_err_wrapper::request(const QString &path, int id)
{
    // Made absolute so that relative and absolute spellings of a file share one key, the one
    // looked up on completion.
    const QString key = QFileInfo(path).absoluteFilePath();
    Error error;
    {
        // Held across the request, so its completion cannot come before
        // the upload is remembered.
        QMutexLocker lock(&m_mutex);
        error = m_client->addRequest(QFileInfo(key));
        // AlreadyExists is good news only if this wrapper has an upload waiting for the same file;
        // otherwise it is passed on as a refusal.
        if (error.code() == Error::NoError
            || (error.code() == Error::AlreadyExists && m_pending.contains(key))) {
            m_pending.insert(key, id);
            return;
        }
    }
    if (m_done)
        m_done(id, QString(), error);
}

void vss_err_wrapper::finished_request(std::shared_ptr<HVss::CopyRequest> req)
{
    QList<int> ids;
    {
        QMutexLocker lock(&m_mutex);
        ids = m_pending.values(req->path);
        m_pending.remove(req->path);
    }
    // Called after the lock is released, so a callback may call request() again without a
    // deadlock.
    for (int id : qAsConst(ids)) {
        if (m_done)
            m_done(id, req->target, req->error);
    }
}

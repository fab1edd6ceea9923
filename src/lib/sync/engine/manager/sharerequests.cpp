#include "manager/sharerequests.h"

#include "createsharedfoldertask.h"
#include "hnetworkaccessmanager.h"
#include "taskfactory.h"

#include <QUrlQuery>

namespace HSync {

ShareRequests::ShareRequests() = default;

ShareRequests::~ShareRequests()
{
    // The requests first: their replies belong to the access object.
    for (const QPointer<QObject> &task : qAsConst(m_tasks))
        delete task.data();
    m_access.reset();
}

void ShareRequests::create(const QString &remotePath, QObject *context, Done done)
{
    if (!m_access)
        m_access = std::make_unique<HNetworkAccessManager>();
    // The API's share request: the program's certificate check, the
    // service's older token as it wants it, the path encoded as a form value.
    auto data = std::make_shared<Hftp::CreateShareRequestData>();
    data->path = remotePath;
    Hftp::CreateSharedFolderTask *task = Hftp::start_task<Hftp::CreateSharedFolderTask>(data, m_access.get());
    m_tasks.append(task);
    QObject::connect(task, &Hftp::NetworkRequest::finished, context, [this, task, data, done](int) {
        m_tasks.removeAll(task);
        task->deleteLater();
        done(data->result, data->createdShare ? data->createdShare->uuid : QString());
    });
}

QUrl ShareRequests::page(const QString &webHost, const QString &path, const QString &shareId)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(webHost, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host() != webHost.toLower() || shareId.isEmpty())
        return QUrl();
    url.setPath(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), shareId);
    url.setQuery(query);
    return url;
}

} // namespace HSync

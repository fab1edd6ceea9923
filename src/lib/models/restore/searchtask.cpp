/*
 * Builds and sends the GET request for one page of search results. start() obtains the address
 * from url() and refuses to send when that is empty or invalid.
 */
#include "searchtask.h"

#include "requestsettings.h"
#include "taskpaths.h"

SearchTask::SearchTask(const QString &userName, const QString &searchText, int first, int max,
    HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_user(userName)
    , m_text(searchText)
    , m_first(first)
    , m_max(max)
{
}

QString SearchTask::description() const
{
    return QStringLiteral("SEARCH %1").arg(m_user);
}

QUrl SearchTask::url() const
{
    // For the text "abc", first 0 and max 100 the query is "search=abc&first=0&max=100&asc=true".
    QString path;
    if (Hftp::taskpaths::userPath(m_user, QString(), &path).code() != Error::NoError)
        return QUrl();
    QUrl url = Hftp::buildUrl(path, {}, true);
    // A hash would lose the order the service's logs and caches see.
    const QByteArray query = "search=" + Hftp::encodeFormValue(m_text)
        + "&first=" + QByteArray::number(m_first) + "&max=" + QByteArray::number(m_max) + "&asc=true";
    // The value is already percent-encoded, so StrictMode keeps QUrl from correcting it again.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

Error SearchTask::start()
{
    const QUrl target = url();
    if (!target.isValid() || target.isEmpty())
        return Error(Error::InvalidRequest, QStringLiteral("The user name cannot form a search path"));
    setTimeout(60);
    return getWithToken(buildRequest(target));
}

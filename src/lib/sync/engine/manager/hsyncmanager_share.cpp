#include "manager/hsyncmanager.h"

#include "logger.h"

#include <QUrlQuery>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

// Share pages open in the user's browser: https on the brand's web host
// only, whatever the host setting holds besides a host name.
QUrl HSyncManager::sharePage(const QString &path, const QString &shareId) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(web_host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host() != web_host.toLower() || shareId.isEmpty())
        return QUrl();
    url.setPath(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uuid"), shareId);
    url.setQuery(query);
    return url;
}

void HSyncManager::GotViewShareCommand(HSync::SharedFolder folder)
{
    const QUrl url = sharePage(QStringLiteral("/share/edit"), folder.shareId());
    if (!url.isValid() || url.isEmpty()) {
        log.warn(QStringLiteral("No share page for %1").arg(folder.shareId()));
        return;
    }
    log.trace(QStringLiteral("OPEN SHARE URL: %1").arg(url.toString()));
    emit openUrl(url);
}

} // namespace HSync

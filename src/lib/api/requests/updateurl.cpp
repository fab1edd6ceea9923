/*
 * Joins a base address and a manifest path into one encoded URL, and answers with an empty string
 * when the path fails a check.
 */
#include "updateurl.h"

#include <QStringList>
#include <QUrl>

namespace Hftp {

QString resolveEntryUrl(const QString &base, const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))
        || path.contains(QLatin1Char('\\')))
        return {};
    const QUrl baseUrl(base);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != baseUrl.scheme() || url.host() != baseUrl.host()
        || url.port() != baseUrl.port() || !url.userInfo().isEmpty())
        return {};
    // Decoding comes before the split, so "/a/%2e%2e/b" yields the segment ".." and is refused as
    // well.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return {};
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace Hftp

/*
 * Looks up single fields of a received request and decodes its Basic credentials.
 */
#include "fakerequest.h"

// A missing header and an empty one both come back empty; hasHeader() tells them apart.
QByteArray FakeRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool FakeRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString FakeRequest::queryItem(const QString &name) const
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

bool FakeRequest::basicAuth(QString *user, QString *password) const
{
    const QByteArray value = header("Authorization");
    if (!value.startsWith("Basic "))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(value.mid(6).trimmed());
    // Splits at the first colon: "ann:a:b" gives user ann and password a:b. Either pointer may be
    // null, and neither target is written on failure.
    const int colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    if (user)
        *user = QString::fromUtf8(decoded.left(colon));
    if (password)
        *password = QString::fromUtf8(decoded.mid(colon + 1));
    return true;
}

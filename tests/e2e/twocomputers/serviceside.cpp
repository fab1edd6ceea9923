/*
 * Turns each call into a request under "/_fake/" and passes it to the FakeServiceProcess: view()
 * for the listings, post() for changes, with a file's bytes as the body. The only state is the
 * reference to that object, which must outlive this one.
 */
#include "serviceside.h"

#include "fakeserviceprocess.h"

#include <QUrlQuery>

namespace {

QString query(const char *view, const QString &path = QString(), const QString &extra = QString())
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("user"), QStringLiteral("demo"));
    q.addQueryItem(QStringLiteral("device"), QStringLiteral("Harvo"));
    q.addQueryItem(QStringLiteral("mountpoint"), QStringLiteral("Sync"));
    // Null means that the view takes no path. An empty string that isn't null is still sent.
    if (!path.isNull())
        q.addQueryItem(QStringLiteral("path"), path);
    QString text
        = QStringLiteral("/_fake/") + QLatin1String(view) + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
    // The extra text is appended as it is, so callers must have encoded it already.
    if (!extra.isEmpty())
        text += QLatin1Char('&') + extra;
    return text;
}

} // namespace

ServiceSide::ServiceSide(FakeServiceProcess &service)
    : m_service(service)
{
}

QStringList ServiceSide::tree()
{
    return m_service.view(query("tree"));
}

QStringList ServiceSide::revisions()
{
    return m_service.view(query("revisions"));
}

bool ServiceSide::write(const QString &path, const QByteArray &bytes)
{
    return m_service.post(query("put", path), bytes);
}

bool ServiceSide::makeFolder(const QString &path)
{
    return m_service.post(query("mkdir", path));
}

bool ServiceSide::move(const QString &from, const QString &to, bool folder)
{
    // The target is encoded here because query() doesn't do it for extra text; a "&" in a name
    // would otherwise start a new parameter.
    return m_service.post(query("move", from,
        QStringLiteral("to=") + QString::fromLatin1(QUrl::toPercentEncoding(to))
            + (folder ? QStringLiteral("&folder=1") : QString())));
}

bool ServiceSide::remove(const QString &path, bool folder)
{
    return m_service.post(query("remove", path, folder ? QStringLiteral("folder=1") : QString()));
}

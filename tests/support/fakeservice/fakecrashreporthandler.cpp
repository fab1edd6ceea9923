/*
 * Checks each crash-report upload in a fixed order and files it under one of two lists: accepted
 * uploads or reasons for refusal. The checks run on the request alone; the mutex is taken only
 * afterwards, to record the one result and answer it. The readers take the same mutex and return
 * copies, so a caller's list does not change while further requests come in.
 */
#include "fakecrashreporthandler.h"

#include <QCryptographicHash>

FakeCrashReportHandler::FakeCrashReportHandler(const QByteArray &apiKey)
    : m_apiKey(apiKey)
{
}

bool FakeCrashReportHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    static const QString prefix = QStringLiteral("/diagnostics/upload/");
    if (!request.path.startsWith(prefix))
        return false;
    // "/diagnostics/upload/u/crash/a.txt" leaves "u/crash/a.txt", three parts. "u/crash/" also
    // splits into three, the last one empty, so the count alone would not catch it.
    const QStringList parts = request.path.mid(prefix.size()).split(QLatin1Char('/'));
    QString refused;
    static const QStringList kinds { QStringLiteral("crash"), QStringLiteral("logfile"),
        QStringLiteral("database"), QStringLiteral("info") };
    // The first failing check gives the reason, so a request with several faults is recorded once.
    // The part count has to be checked before parts.at(1) is read.
    if (request.method != "POST")
        refused = QStringLiteral("method %1").arg(QString::fromLatin1(request.method));
    else if (parts.size() != 3 || parts.contains(QString()))
        refused = QStringLiteral("path %1").arg(request.path);
    else if (!kinds.contains(parts.at(1)))
        refused = QStringLiteral("kind %1").arg(parts.at(1));
    else if (request.header("x-harvo-crashlogger-apikey") != m_apiKey)
        refused = QStringLiteral("api key");
    else if (request.header("x-harvo-crashlogger-session-key").isEmpty())
        refused = QStringLiteral("session key");
    else if (request.header("Content-Type") != "application/octet-stream")
        refused = QStringLiteral("content type");
    else if (request.header("x-harvo-crashlogger-size") != QByteArray::number(request.body.size()))
        refused = QStringLiteral("size %1 for %2 bytes")
                      .arg(QString::fromLatin1(request.header("x-harvo-crashlogger-size")))
                      .arg(request.body.size());
    else if (request.header("x-harvo-crashlogger-checksum")
        != QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex())
        refused = QStringLiteral("checksum of %1").arg(request.path);
    QMutexLocker lock(&m_mutex);
    if (!refused.isEmpty()) {
        m_refusals.append(refused);
        *reply = FakeReply::withStatus(400, refused.toUtf8());
        // True for a refusal too: the path belongs to this endpoint, and false would offer the
        // request to the next handler.
        return true;
    }
    m_uploads.append(Upload { parts.at(0), parts.at(1), parts.at(2), request.body,
        request.header("x-harvo-crashlogger-session-key"), request.header("User-agent") });
    *reply = FakeReply::ok();
    return true;
}

QList<FakeCrashReportHandler::Upload> FakeCrashReportHandler::uploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploads;
}

FakeCrashReportHandler::Upload FakeCrashReportHandler::upload(
    const QString &kind, const QString &fileName) const
{
    QMutexLocker lock(&m_mutex);
    // Uploads are kept in order of arrival, so of two with the same kind and name the first is
    // returned.
    for (const Upload &upload : m_uploads) {
        if (upload.kind == kind && upload.fileName == fileName)
            return upload;
    }
    return {};
}

QStringList FakeCrashReportHandler::refusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_refusals;
}

void FakeCrashReportHandler::reset()
{
    QMutexLocker lock(&m_mutex);
    m_uploads.clear();
    m_refusals.clear();
}

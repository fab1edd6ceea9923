#pragma once

#include "fakehandler.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// The service's crash-report endpoint:
// "POST /diagnostics/upload/<user>/<crash|logfile|database|info>/<file>" with
// the file as a raw body. Like the service it wants the crash-logger key,
// a session key, an octet-stream body whose MD5 and length match the
// x-harvo-crashlogger-checksum and -size headers, and refuses (400) what
// does not; accepted uploads get 200 and are kept.
class FakeCrashReportHandler : public FakeHandler
{
public:
    struct Upload
    {
        QString user;
        QString kind;
        QString fileName;
        QByteArray body;
        QByteArray sessionKey;
        QByteArray userAgent;
    };

    explicit FakeCrashReportHandler(const QByteArray &apiKey);

    bool handle(const FakeRequest &request, FakeReply *reply) override;

    QList<Upload> uploads() const;
    // The accepted upload of that kind and file name, or an empty one.
    Upload upload(const QString &kind, const QString &fileName) const;
    // Why requests were refused, oldest first.
    QStringList refusals() const;
    // Forgets what it holds and what it refused.
    void reset();

private:
    QByteArray m_apiKey;
    mutable QMutex m_mutex;
    QList<Upload> m_uploads;
    QStringList m_refusals;
};

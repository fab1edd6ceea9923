#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QtTest>

// The harvo-fakeservice program, and what its model holds read over HTTP.
class FakeServiceProcess
{
public:
    ~FakeServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Plain HTTP, or TLS with the test CA (caFile() names it then); more
    // options of the program after those.
    bool start(bool tls = false, const QStringList &options = {})
    {
        m_process.start(QString::fromLocal8Bit(qgetenv("HARVO_FAKESERVICE_BIN")),
            (tls ? QStringList() : QStringList { QStringLiteral("--http") }) + options);
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 20000)
            m_process.waitForReadyRead(200);
        if (!m_process.canReadLine())
            return false;
        m_base = QUrl(QString::fromUtf8(m_process.readLine()).trimmed());
        if (tls) {
            // "websocket URL", then "ca PATH".
            while (m_caFile.isEmpty() && clock.elapsed() < 20000) {
                if (!m_process.canReadLine() && !m_process.waitForReadyRead(200))
                    continue;
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("ca ")))
                    m_caFile = line.mid(3);
            }
            QFile ca(m_caFile);
            if (!ca.open(QIODevice::ReadOnly))
                return false;
            QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
            trust.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
            m_trust = trust;
        }
        return m_base.isValid() && m_base.port() > 0;
    }

    QUrl baseUrl() const { return m_base; }
    // The program's process id, to freeze it (SIGSTOP) for an outage.
    qint64 processId() const { return m_process.processId(); }
    QString caFile() const { return m_caFile; }
    // What a client sets as its service host.
    QString host() const
    {
        // Over TLS by the name its certificate holds; a client that trusts
        // the test CA speaks TLS to it.
        return m_caFile.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(m_base.port())
                                  : QStringLiteral("%1:%2").arg(m_base.host()).arg(m_base.port());
    }

    // The lines of an inspection view ("/_fake/uploads", ...), or empty on failure.
    QStringList view(const QString &pathAndQuery)
    {
        QNetworkRequest request(m_base.resolved(QUrl(pathAndQuery)));
        if (!m_caFile.isEmpty())
            request.setSslConfiguration(m_trust);
        QNetworkReply *reply = m_network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QStringList lines;
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
            lines = QString::fromUtf8(reply->readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        reply->abort();
        reply->deleteLater();
        return lines;
    }

    // A change of the model ("/_fake/put?...", ...) as another device makes
    // it; true when the fake answered 200.
    bool post(const QString &pathAndQuery, const QByteArray &body = QByteArray())
    {
        QNetworkRequest request(m_base.resolved(QUrl(pathAndQuery)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        if (!m_caFile.isEmpty())
            request.setSslConfiguration(m_trust);
        QNetworkReply *reply = m_network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        reply->abort();
        reply->deleteLater();
        return ok;
    }

private:
    QProcess m_process;
    QUrl m_base;
    QString m_caFile;
    QSslConfiguration m_trust;
    QNetworkAccessManager m_network;
};

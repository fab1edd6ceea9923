#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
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

    bool start()
    {
        m_process.start(
            QString::fromLocal8Bit(qgetenv("HARVO_FAKESERVICE_BIN")), { QStringLiteral("--http") });
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 20000)
            m_process.waitForReadyRead(200);
        if (!m_process.canReadLine())
            return false;
        m_base = QUrl(QString::fromUtf8(m_process.readLine()).trimmed());
        return m_base.isValid() && m_base.port() > 0;
    }

    QUrl baseUrl() const { return m_base; }
    // What a client sets as its service host.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_base.port()); }

    // The lines of an inspection view ("/_fake/uploads", ...), or empty on failure.
    QStringList view(const QString &pathAndQuery)
    {
        QNetworkRequest request(m_base.resolved(QUrl(pathAndQuery)));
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

private:
    QProcess m_process;
    QUrl m_base;
    QNetworkAccessManager m_network;
};

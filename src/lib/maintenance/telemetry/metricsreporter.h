#pragma once

#include "telemetrytoken.h"
#include "uploadreport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class HNetworkAccessManager;

namespace uplr {

// Posts upload timing records in batches to the service's metrics
// endpoint. One process-wide reporter lives in a thread of its own; others
// hand it records only through submit() (a queued call of report()).
//
//   not started --start--> started (thread runs, init queued)
//     --init--> ready (batch timer runs) --shutdown--> stopped (queue dropped)
// Every period the queue goes out as one batch, once, when a token exists;
// without one it is dropped. The queue holds at most maxQueued records.
class networkthread : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        int periodMs = 5000;
        int maxQueued = 1000;
        // The brand's key when empty.
        QString apiKey;
        // The sign-in component's when empty.
        telemetry::TokenProvider token;
    };

    // Header carrying the metrics API key (never the URL: it ends up in logs).
    static const char *const ApiKeyHeader;
    static const char *const Path;

    // Starts the reporter once; later calls do nothing until shutdown().
    static void start(const QString &baseUrl, const QByteArray &userAgent);
    static void start(const QString &baseUrl, const QByteArray &userAgent, const Config &config);
    static void shutdown();
    // Hands a finished record to the running reporter; false when none runs.
    static bool submit(std::shared_ptr<report> data);
    static bool isRunning();

    networkthread(const QString &baseUrl, const QByteArray &userAgent, const Config &config);
    ~networkthread() override;

public slots:
    void init();
    void report(std::shared_ptr<uplr::report> data);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void send_batch(const QList<std::shared_ptr<uplr::report>> &batch);

    QString m_baseUrl;
    QByteArray m_userAgent;
    Config m_config;
    int m_timerId = -1;
    QList<std::shared_ptr<uplr::report>> m_queue;
    int m_dropped = 0;
    std::shared_ptr<HNetworkAccessManager> m_network;
};

} // namespace uplr

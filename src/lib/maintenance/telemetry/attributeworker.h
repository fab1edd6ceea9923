#pragma once

#include "attributedata.h"
#include "telemetrytoken.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class HNetworkAccessManager;
class QNetworkReply;

namespace intercom {

// Sends the user's desktop attributes to the service's customer-messaging
// hook. One process-wide worker in a thread of its own; callers reach it
// through pusher handles. Nothing is sent without a valid token.
//
//   not started --start--> started (initialize queued) --initialize--> ready
//   ready --push--> token? --yes--> POST --reply--> "Got <status> <url>"
//                          '--no--> logged, nothing sent
class worker : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        // The API host's base URL; the brand's when empty.
        QString baseUrl;
        // The sign-in component's when empty.
        telemetry::TokenProvider token;
    };

    static const char *const Path;

    // Starts the worker's thread once; later calls do nothing while it runs.
    static void start();
    static void start(const Config &config);
    static void shutdown();
    static QPointer<worker> current();

    explicit worker(const Config &config);
    ~worker() override;

public slots:
    void initialize();
    void push(intercom::data data);
    void notify(QString key, intercom::data data);

signals:
    // A notification that would have been pushed (the hook takes none yet).
    void notified(QString key, intercom::data data);

private:
    void onReply(QNetworkReply *reply);

    Config m_config;
    std::shared_ptr<HNetworkAccessManager> m_network;
};

} // namespace intercom

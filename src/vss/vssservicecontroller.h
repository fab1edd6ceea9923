#pragma once

#include "snapshotprovider.h"
#include "vss/channelkeys.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "zmqserver.h"

// Starts, stops, pauses and resumes the request server as the service's
// control commands arrive.
class VssServiceController : public QObject
{
    Q_OBJECT
public:
    static QString serviceName() { return QStringLiteral("Divuv ODE Deroduv"); }
    static QString serviceDescription()
    {
        return QStringLiteral("Daviv Ivored Uzezir Volume Shadow Copy Service");
    }

    // The port from "-e ... -p <port>": false with a reason when the value
    // is no port number. Without both options the port is the protocol's
    // first one.
    static bool requestPort(const QStringList &arguments, int *port, QString *problem);

    VssServiceController(
        const QStringList &arguments, const HVss::ChannelKeys &keys, QObject *parent = nullptr);
    ~VssServiceController() override;

    void setProviderFactory(SnapshotProviderFactory factory) { m_providerFactory = std::move(factory); }
    ZmqServer *server() const { return m_server; }

    void start();
    void stop();
    void pause();
    void resume();

private:
    void createServer();
    void discardServer(const QString &line);

    QStringList m_arguments;
    HVss::ChannelKeys m_keys;
    SnapshotProviderFactory m_providerFactory;
    QPointer<ZmqServer> m_server;
};

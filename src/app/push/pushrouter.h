#pragma once

#include <QObject>

#include <memory>

class PushChannelWait;
namespace HNote {
class hnote;
}

// The application's end of the push channel: the service's notices of a
// change to the account (a lock, a removed computer, a deleted item) become
// polls of the account; the channel's connects and losses go to the
// application, a loss only while the engines wait for the channel; and the
// wait for a channel that does not connect is bounded, the tray told once
// that the client works without it. Main thread only, as is the push client.
//
//   start --> subscribed / reconnected --> connected
//   disconnected --> lost (unless the wait is over already)
//   no connect within the wait --> waitOver; connected again later --> connected
class PushRouter : public QObject
{
    Q_OBJECT
public:
    PushRouter(std::shared_ptr<HNote::hnote> channel, int waitMs, QObject *parent = nullptr);
    ~PushRouter() override;

    // Starts the channel; started already, a channel that is connected answers again.
    void start();
    // The engines wait for the channel, for a bounded time.
    void beginWait();
    // The engines may run as far as the channel goes: it is connected, or
    // its bounded wait is over.
    bool ready() const;
    int waitMs() const;

signals:
    void pollWanted();
    void forcedPollWanted();
    void connected();
    void lost();
    void waitOver();
    void clientDisabled();

private:
    void channelConnected();
    void tellWaitOver();

    std::shared_ptr<HNote::hnote> m_channel;
    PushChannelWait *m_wait;
    bool m_started = false;
    // The tray said once that the client works without the push channel.
    bool m_waitTold = false;
};

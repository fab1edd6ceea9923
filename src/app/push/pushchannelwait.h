#pragma once

#include <QObject>
#include <QTimer>

// How long the application lets the engines wait for the push channel. They
// wait for it at the start and after it was lost, as the channel is how the
// service tells of a lock or a deleted device; but a channel that cannot
// connect (a proxy that refuses websockets) must not keep backups stopped,
// so the wait is bounded and the application then goes on without it until
// the channel connects.
//
//   Idle --begin--> Waiting
//   Waiting --connected--> Live
//   Waiting --wait over (waitOver)--> WithoutChannel
//   Live --lost--> Waiting (a new bounded wait)
//   WithoutChannel --connected--> Live
//   WithoutChannel --lost--> WithoutChannel (the loss is not acted on)
//   WithoutChannel --begin--> Waiting (the application waits again)
class PushChannelWait : public QObject
{
    Q_OBJECT

public:
    enum State { Idle, Waiting, Live, WithoutChannel };

    // The wait when HARVO_PUSH_WAIT_MS does not set another.
    static constexpr int DefaultWaitMs = 60000;

    explicit PushChannelWait(int waitMs, QObject *parent = nullptr);
    // The wait from the environment, within 1 s and the default.
    static int configuredWaitMs();

    // Starts a bounded wait unless the channel is live or a wait runs.
    void begin();
    void connected();
    // Answers whether the loss is to be acted on: not while the application
    // runs without the channel.
    bool lost();

    State state() const { return m_state; }
    int waitMs() const { return m_timer.interval(); }
    // The engines may run: the channel is live, or its wait is over.
    bool ready() const { return m_state == Live || m_state == WithoutChannel; }

signals:
    void waitOver();

private:
    State m_state = Idle;
    QTimer m_timer;
};

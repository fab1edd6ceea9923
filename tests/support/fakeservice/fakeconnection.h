#pragma once

#include "fakereply.h"
#include "fakerequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class QTcpSocket;

// One HTTP/1.1 connection of the fake service: reads requests (keep-alive,
// pipelined, Content-Length or chunked bodies), asks the service for each
// answer and writes it with the faults the answer carries.
//
//   (first head asks for a websocket) --> handed to the upgrade, Closed
//   ReadingHead --head--> ReadingBody --body--> Answering
//   Answering --written--> ReadingHead (keep-alive) | Closed
//   Answering --stall--> (stays until the peer leaves)
//   ReadingBody --limit reached / peer gone / close()--> Closed (the cut body is reported)
//   any --bad request / drop / peer closed--> Closed
class FakeConnection : public QObject
{
    Q_OBJECT

public:
    using Dispatcher = std::function<FakeReply(const FakeRequest &)>;
    // Bodies that end early: a limit asked per head, and who hears of the cut.
    struct BodyWatch
    {
        std::function<qint64(const FakeRequest &)> limit;
        std::function<void(const FakeRequest &)> cut;
        std::function<void(const FakeRequest &, qint64)> arriving;
    };
    // Takes a socket whose first request asks for a websocket upgrade, its
    // handshake still unread; the connection lets go of it.
    using Upgrade = std::function<void(QTcpSocket *)>;

    FakeConnection(QTcpSocket *socket, int serial, Dispatcher dispatcher, BodyWatch watch, QObject *parent,
        Upgrade upgrade = {});
    ~FakeConnection() override;

    void close();

signals:
    void closed();

private:
    enum class State {
        ReadingHead,
        ReadingBody,
        ReadingChunkSize,
        ReadingChunk,
        ReadingTrailer,
        Answering,
        Closed
    };

    void readIncoming();
    // Hands the socket over when its first head asks for a websocket; true
    // when that head is not complete yet or the socket was handed over.
    bool offerUpgrade();
    bool step();
    bool parseHead(const QByteArray &head);
    void answer();
    void prepare(FakeReply &reply);
    void writeNext();
    void endReply();
    void fail(int status, const QByteArray &message);
    void takePartialBody();
    void bodyEndedEarly();

    QTcpSocket *m_socket;
    int m_serial;
    Dispatcher m_dispatcher;
    State m_state = State::ReadingHead;
    QByteArray m_buffer;
    FakeRequest m_request;
    qint64 m_remaining = 0;
    BodyWatch m_watch;
    qint64 m_bodyLimit = -1;
    Upgrade m_upgrade;

    QList<QByteArray> m_pieces;
    int m_interval = 0;
    qint64 m_budget = -1;
    bool m_closeAfter = false;
};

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
//   ReadingHead --head--> ReadingBody --body--> Answering
//   Answering --written--> ReadingHead (keep-alive) | Closed
//   Answering --stall--> (stays until the peer leaves)
//   any --bad request / drop / peer closed--> Closed
class FakeConnection : public QObject
{
    Q_OBJECT

public:
    using Dispatcher = std::function<FakeReply(const FakeRequest &)>;

    FakeConnection(QTcpSocket *socket, int serial, Dispatcher dispatcher, QObject *parent = nullptr);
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
    bool step();
    bool parseHead(const QByteArray &head);
    void answer();
    void prepare(FakeReply &reply);
    void writeNext();
    void endReply();
    void fail(int status, const QByteArray &message);

    QTcpSocket *m_socket;
    int m_serial;
    Dispatcher m_dispatcher;
    State m_state = State::ReadingHead;
    QByteArray m_buffer;
    FakeRequest m_request;
    qint64 m_remaining = 0;

    QList<QByteArray> m_pieces;
    int m_interval = 0;
    qint64 m_budget = -1;
    bool m_closeAfter = false;
};

#pragma once

#include "fakerequest.h"

#include <QByteArray>

// What the fake service answers, with the faults to inject. Built fluently:
//     FakeReply::xml("<user/>").delayed(200).chunked(7)
struct FakeReply
{
    int status = 200;
    FakeHeaders headers;
    QByteArray body;

    int delayMs = 0; // wait before the first byte
    bool stall = false; // never answer; the connection stays open
    qint64 dropAfterBytes = -1; // close after this many bytes of head and body
    int chunkSize = 0; // > 0: chunked transfer coding in pieces this big
    int chunkIntervalMs = 0; // pause between chunks
    bool honourRange = true; // answer a GET's Range with 206
    bool closeAfter = false; // close the connection after this reply

    static FakeReply ok(const QByteArray &body = {}, const QByteArray &contentType = "text/plain");
    static FakeReply xml(const QByteArray &body, int status = 200);
    static FakeReply json(const QByteArray &body, int status = 200);
    static FakeReply withStatus(int status, const QByteArray &body = {});
    static FakeReply stalled();

    FakeReply &header(const QByteArray &name, const QByteArray &value);
    FakeReply &delayed(int ms);
    FakeReply &droppedAfter(qint64 bytes);
    FakeReply &chunked(int size, int intervalMs = 0);
    FakeReply &ignoringRange();
    FakeReply &closing();
    // Cuts the body in half and appends bytes no parser accepts.
    FakeReply &malformed();

    QByteArray headerValue(const QByteArray &name) const;
};

/*
 * Builds reply values: the static makers start from the defaults and set status, body and content
 * type, and the chained setters change the same object and hand it back. Nothing is sent or
 * delayed here; the faults are plain fields for the code that serves the reply.
 */
#include "fakereply.h"

FakeReply FakeReply::ok(const QByteArray &body, const QByteArray &contentType)
{
    FakeReply reply;
    reply.body = body;
    reply.headers.append({ "Content-Type", contentType });
    return reply;
}

FakeReply FakeReply::xml(const QByteArray &body, int status)
{
    FakeReply reply = ok(body, "application/xml; charset=utf-8");
    reply.status = status;
    return reply;
}

FakeReply FakeReply::json(const QByteArray &body, int status)
{
    FakeReply reply = ok(body, "application/json");
    reply.status = status;
    return reply;
}

FakeReply FakeReply::withStatus(int status, const QByteArray &body)
{
    FakeReply reply = ok(body);
    reply.status = status;
    return reply;
}

FakeReply FakeReply::stalled()
{
    FakeReply reply;
    reply.stall = true;
    return reply;
}

FakeReply &FakeReply::header(const QByteArray &name, const QByteArray &value)
{
    // Replaces the first header of that name, so setting "content-type" on an xml() reply changes
    // the entry ok() added rather than adding a second. The name keeps its stored spelling.
    for (auto &existing : headers) {
        if (existing.first.compare(name, Qt::CaseInsensitive) == 0) {
            existing.second = value;
            return *this;
        }
    }
    headers.append({ name, value });
    return *this;
}

FakeReply &FakeReply::delayed(int ms)
{
    delayMs = ms;
    return *this;
}

FakeReply &FakeReply::droppedAfter(qint64 bytes)
{
    dropAfterBytes = bytes;
    return *this;
}

FakeReply &FakeReply::chunked(int size, int intervalMs)
{
    chunkSize = size;
    chunkIntervalMs = intervalMs;
    return *this;
}

FakeReply &FakeReply::ignoringRange()
{
    honourRange = false;
    return *this;
}

FakeReply &FakeReply::closing()
{
    closeAfter = true;
    return *this;
}

FakeReply &FakeReply::malformed()
{
    // The length 8 takes in the literal's terminating zero, so a 10-byte body becomes 5 + 8 = 13
    // bytes.
    body = body.left(body.size() / 2) + QByteArray("<<\xff\xfe>>&", 8);
    return *this;
}

QByteArray FakeReply::headerValue(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

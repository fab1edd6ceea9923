/*
 * Makes chosen downloads fail on demand. A fault is set by fail(), called directly or through the
 * control request, and handle() then uses it up on matching downloads. There is one fault at a
 * time, so a new one replaces the old; the mutex guards it and the tally of failures.
 */
#include "fakedownloadfaults.h"

#include <QMutexLocker>

namespace {

QByteArray errorBody(int status)
{
    return QStringLiteral("<error><code>%1</code><message>Download failed on purpose</message>"
                          "<reason>fake</reason><hostname>fakehfs</hostname><x-id>0</x-id></error>")
        .arg(status)
        .toUtf8();
}

} // namespace

bool FakeDownloadFaults::handle(const FakeRequest &request, FakeReply *reply)
{
    if (request.method == "POST" && request.path == QLatin1String("/_fake/fail")
        && request.query.hasQueryItem(QStringLiteral("download"))) {
        bool counted = false;
        const int count = request.queryItem(QStringLiteral("count")).toInt(&counted);
        const QString part = request.queryItem(QStringLiteral("download"));
        const int status = request.queryItem(QStringLiteral("status")).toInt();
        // A missing count does not parse and is refused like "abc"; -1 is the lowest value taken.
        if (part.isEmpty() || !counted || count < -1) {
            *reply = FakeReply::withStatus(400, "download and count are needed\n");
            return true;
        }
        // 404 is kept, while 200 or a missing status (read as 0) becomes 500. fail() locks the
        // mutex itself, so it must not be held here.
        fail(part, count, status >= 400 && status <= 599 ? status : 500,
            request.queryItem(QStringLiteral("stall")) == QLatin1String("1"));
        *reply = FakeReply::withStatus(200, "ok\n");
        return true;
    }
    if (request.method != "GET" || request.queryItem(QStringLiteral("mode")) != QLatin1String("bin"))
        return false;
    QMutexLocker lock(&m_mutex);
    if (m_count == 0 || m_part.isEmpty() || !request.path.contains(m_part))
        return false;
    // A count of 2 goes to 1, then 0, and the third download passes. A count of -1 is never
    // lowered, so it goes on failing.
    if (m_count > 0)
        --m_count;
    // Counts over all faults; setting a new one does not start it again.
    ++m_failed;
    *reply = m_stall ? FakeReply::stalled() : FakeReply::xml(errorBody(m_status), m_status);
    return true;
}

void FakeDownloadFaults::fail(const QString &pathPart, int count, int status, bool stall)
{
    QMutexLocker lock(&m_mutex);
    m_part = pathPart;
    m_count = count;
    m_status = status;
    m_stall = stall;
}

int FakeDownloadFaults::failed() const
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}

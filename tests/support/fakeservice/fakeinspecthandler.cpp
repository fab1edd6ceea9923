/*
 * Answers plain-text GET views and POST changes under "/_fake/" so that a test process can inspect
 * and steer the running fake service. GETs read the shared account model or the upload handler and
 * turn the result into lines; POSTs either inject an upload fault or change the model for an
 * existing user. Alongside this, an observer registered for the handler's lifetime gathers
 * deletions into a log that one of the views filters. That log has its own mutex, since model
 * changes can arrive from other threads while a request is being answered.
 */
#include "fakeinspecthandler.h"

#include "fakehfsmodel.h"
#include "fakeuploadhandler.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {

// Ends every item with a newline, the last included: "a" and "b" give "a\nb\n". An empty list
// gives an empty body rather than one blank line, so a reader counting lines gets zero.
FakeReply lines(const QStringList &items)
{
    return FakeReply::ok(
        items.isEmpty() ? QByteArray() : (items.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace

// The model must not be null, as the body registers with it at once. The upload handler may be
// null, and each use of it checks for that. The body has to go through m_model because the
// parameter has been moved from.
FakeInspectHandler::FakeInspectHandler(
    std::shared_ptr<FakeHfsModel> model, std::shared_ptr<FakeUploadHandler> uploads)
    : m_model(std::move(model))
    , m_uploads(std::move(uploads))
{
    m_observer = m_model->addObserver([this](const FakeHfsModel::Change &change) {
        if (change.kind != FakeHfsModel::Change::Deleted)
            return;
        // The model calls observers in whichever thread made the change, so the append needs the
        // lock that the deletes view also takes.
        QMutexLocker lock(&m_deletesMutex);
        // Entries are only ever appended, in order of arrival, so a path deleted twice is listed
        // twice.
        m_deletes.append(change.user + QLatin1Char('/') + change.device + QLatin1Char('/') + change.mountpoint
            + QLatin1Char(' ') + change.path);
    });
}

FakeInspectHandler::~FakeInspectHandler()
{
    // The observer captures this. Removal waits for a call in flight, so it has to happen here,
    // before the mutex and the list are destroyed.
    m_model->removeObserver(m_observer);
}

bool FakeInspectHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    // Has to come before the general POST branch, which would pass the request to change() and
    // demand a user that a fault does not have.
    if (request.method == "POST" && request.path == QLatin1String("/_fake/fail")) {
        *reply = fail(request);
        return true;
    }
    if (request.method == "POST" && request.path.startsWith(QLatin1String("/_fake/"))) {
        *reply = change(request);
        return true;
    }
    // False means the request is not for this handler, and the reply is left untouched. From here
    // on every path fills the reply and returns true.
    if (request.method != "GET" || !request.path.startsWith(QLatin1String("/_fake/")))
        return false;
    // The two upload views come before the user check because they cover the whole upload handler,
    // not one account.
    if (request.path == QLatin1String("/_fake/uploads")) {
        QStringList items;
        // Without an upload handler the view is an empty 200 reply, not an error.
        if (m_uploads) {
            for (const QString &path : m_uploads->paths()) {
                const QByteArray content = m_uploads->content(path);
                items << QString::fromLatin1(
                             QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())
                        + QLatin1Char(' ') + QString::number(content.size()) + QLatin1Char(' ') + path;
            }
        }
        // The checksum leads each line, so the order is by MD5 first and not by path.
        items.sort();
        *reply = lines(items);
        return true;
    }
    if (request.path == QLatin1String("/_fake/uploadstats")) {
        QStringList items;
        if (m_uploads) {
            items << QStringLiteral("allocates %1").arg(m_uploads->allocateCount())
                  << QStringLiteral("data-requests %1").arg(m_uploads->dataRequestCount())
                  << QStringLiteral("data-bytes %1").arg(m_uploads->dataBytesReceived())
                  << QStringLiteral("data-bytes-arrived %1").arg(m_uploads->dataBytesArrived());
        }
        *reply = lines(items);
        return true;
    }
    const QString user = request.queryItem(QStringLiteral("user"));
    if (!m_model->hasUser(user)) {
        *reply = FakeReply::withStatus(404, "unknown user\n");
        return true;
    }
    const QString device = request.queryItem(QStringLiteral("device"));
    if (request.path == QLatin1String("/_fake/devices")) {
        *reply = lines(m_model->devices(user));
    } else if (request.path == QLatin1String("/_fake/tree")) {
        *reply = lines(m_model->tree(user, device, request.queryItem(QStringLiteral("mountpoint")),
            request.queryItem(QStringLiteral("deleted")) == QLatin1String("1")));
    } else if (request.path == QLatin1String("/_fake/deletes")) {
        // Built just as the observer builds its entries, up to and including the space. That space
        // keeps "u/d/Sync" from matching an entry of "u/d/Sync2", and cutting off the prefix
        // leaves only the path.
        const QString where = user + QLatin1Char('/') + device + QLatin1Char('/')
            + request.queryItem(QStringLiteral("mountpoint")) + QLatin1Char(' ');
        QStringList items;
        QMutexLocker lock(&m_deletesMutex);
        for (const QString &entry : qAsConst(m_deletes)) {
            if (entry.startsWith(where))
                items << entry.mid(where.size());
        }
        *reply = lines(items);
    } else if (request.path == QLatin1String("/_fake/revisions")) {
        *reply = lines(m_model->revisions(user, device, request.queryItem(QStringLiteral("mountpoint"))));
    } else if (request.path == QLatin1String("/_fake/mountpoints")) {
        QStringList items;
        // A copy taken under the model's lock, so the loop needs no lock. It is kept in a local so
        // that both iterators belong to the same map, which also yields the names in sorted order.
        const FakeHfsModel::Device record = m_model->device(user, device);
        for (auto it = record.mountpoints.cbegin(); it != record.mountpoints.cend(); ++it)
            items << it.key() + (it->deleted ? QStringLiteral(" deleted") : QStringLiteral(" live"));
        *reply = lines(items);
    } else {
        *reply = FakeReply::withStatus(404, "no such view\n");
    }
    return true;
}

FakeReply FakeInspectHandler::fail(const FakeRequest &request)
{
    // An absent parameter gives the fallback and leaves *ok as the caller set it. Text that is not
    // a number clears *ok, so "count=x" is refused below instead of being taken as the fallback.
    const auto number = [&request](const char *name, int fallback, bool *ok) {
        const QString text = request.queryItem(QLatin1String(name));
        if (text.isEmpty())
            return fallback;
        const int value = text.toInt(ok);
        return *ok ? value : fallback;
    };
    bool countOk = request.queryItem(QStringLiteral("count")).isEmpty();
    bool secondsOk = true;
    bool statusOk = true;
    // Read before count, whose default depends on it: "seconds=5" alone gives count -1, while
    // neither parameter gives 0 and is refused below.
    const int seconds = number("seconds", 0, &secondsOk);
    const int count = number("count", seconds > 0 ? -1 : 0, &countOk);
    const int status = number("status", 500, &statusOk);
    const QString part = request.queryItem(QStringLiteral("upload"));
    FakeUploadHandler::Fault fault = FakeUploadHandler::Fault::Status;
    const QString faultName = request.queryItem(QStringLiteral("fault"));
    const QString step = request.queryItem(QStringLiteral("step"));
    // An absent step means allocate. An unknown name becomes 0, which the check below turns into a
    // 400.
    const int steps = step == QLatin1String("data")           ? FakeUploadHandler::Data
        : step == QLatin1String("any")                        ? FakeUploadHandler::AnyStep
        : step.isEmpty() || step == QLatin1String("allocate") ? FakeUploadHandler::Allocate
                                                              : 0;
    // A count of -1 is accepted only with a positive duration, and an explicit count of 0 passes.
    // The last condition also does work: faultNamed() fills in fault, which stays Status when no
    // name was given.
    if (!m_uploads || part.isEmpty() || !countOk || !secondsOk || !statusOk || count < -1 || seconds < 0
        || (count == -1 && seconds == 0)
        || (request.queryItem(QStringLiteral("count")).isEmpty() && seconds == 0) || steps == 0
        || (!faultName.isEmpty() && !FakeUploadHandler::faultNamed(faultName, &fault)))
        return FakeReply::withStatus(400,
            "upload and count or seconds are needed; fault "
            "status|bare|truncated|length|closed|redirect|random|stall; "
            "step allocate|data|any\n");
    // Widening before multiplying avoids int overflow: 3000000 seconds is 3000000000 ms. A numeric
    // status outside 400 to 599, such as 200, is replaced by 500 rather than refused.
    m_uploads->injectFault(
        part, fault, count, qint64(seconds) * 1000, status >= 400 && status <= 599 ? status : 500, steps);
    return FakeReply::withStatus(200, "ok\n");
}

FakeReply FakeInspectHandler::change(const FakeRequest &request)
{
    const QString user = request.queryItem(QStringLiteral("user"));
    if (!m_model->hasUser(user))
        return FakeReply::withStatus(404, "unknown user\n");
    const QString device = request.queryItem(QStringLiteral("device"));
    const QString mountpoint = request.queryItem(QStringLiteral("mountpoint"));
    const QString path = request.queryItem(QStringLiteral("path"));
    const bool folder = request.queryItem(QStringLiteral("folder")) == QLatin1String("1");
    // Refuses "a", "/a/../b" and "/a/.."; a name that merely contains dots, such as "/a..b",
    // passes.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("/../"))
        || path.endsWith(QLatin1String("/..")))
        return FakeReply::withStatus(400, "path must start with / and stay inside\n");
    // Stays 404 when no action below matches the request path.
    int status = 404;
    if (request.path == QLatin1String("/_fake/put")) {
        const QString md5
            = QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex());
        // The file's modification time, seconds since 1970: now unless given.
        bool given = false;
        // given is false for malformed text as well as for a missing value, and both mean now.
        // "modified=0" counts as given and yields the start of 1970.
        const qint64 seconds = request.queryItem(QStringLiteral("modified")).toLongLong(&given);
        const QDateTime modified
            = QDateTime::fromSecsSinceEpoch(given ? seconds : QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        // The change is pushed as the file is added; the client's fetch of it
        // is served by this thread after the bytes are in place.
        m_model->addFile(user, device, mountpoint, path, md5, request.body.size(), true, modified);
        // addFile() takes only the checksum and size, so the bytes are attached here, to the
        // revision it has just made current. The order cannot be swapped.
        m_model->setFileDetails(user, device, mountpoint, path, QString(), modified, request.body);
        // The service holds what another device stored: a copy by its
        // checksum (a conflict's server copy) finds it.
        if (m_uploads)
            m_uploads->hold(QStringLiteral("/hfs/%1/%2%3").arg(device, mountpoint, path), request.body);
        status = 200;
    } else if (request.path == QLatin1String("/_fake/remove")) {
        status = m_model->deleteEntry(user, device, mountpoint, path, folder).status;
    } else if (request.path == QLatin1String("/_fake/move")) {
        // Device and backup folder are passed twice, as source and as target, so this action moves
        // only within one backup folder.
        status = m_model
                     ->move(user, device, mountpoint, path, device, mountpoint,
                         request.queryItem(QStringLiteral("to")), folder)
                     .status;
    } else if (request.path == QLatin1String("/_fake/report")) {
        // A missing or malformed number becomes 0, and the answer is then 404 unless the file has
        // a revision 0.
        const int revision = request.queryItem(QStringLiteral("revision")).toInt();
        status = m_model->reportAgain(user, device, mountpoint, path, revision) ? 200 : 404;
    } else if (request.path == QLatin1String("/_fake/mkdir")) {
        status = m_model->createFolder(user, device, mountpoint, path).status;
    }
    // The model's own status is passed on, and the body reads "ok" for exactly 200.
    return FakeReply::withStatus(status, status == 200 ? "ok\n" : "failed\n");
}

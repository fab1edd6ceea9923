/*
 * Models a resumable two-step upload. allocate() validates the JSON and either stores at once,
 * when the size is zero or the MD5 is already held, or opens a Pending entry and hands out its
 * URL. data() finds that entry by the id in the URL, appends the body, checks the MD5 and stores
 * the file. bodyLimit() and bodyCut() model a broken connection whose bytes stay in the entry for
 * the next try. An injected fault can replace either answer, before or after the work. m_mutex
 * guards the shared state; allocate() and data() lock it, and the helpers they call expect it
 * held.
 */
#include "fakeuploadhandler.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QString AllocatePath = QStringLiteral("/files/v1/allocate");
const QString DataPrefix = QStringLiteral("/files/v1/upload/");
const char *const EmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

QByteArray errorBody(
    int code, const QString &message, const QByteArray &xid, const QString &cause = QString())
{
    QJsonObject body;
    body.insert(QStringLiteral("code"), code);
    body.insert(QStringLiteral("message"), message);
    body.insert(QStringLiteral("x-id"), QString::fromLatin1(xid));
    body.insert(QStringLiteral("cause"), cause);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString md5Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

FakeUploadHandler::FakeUploadHandler(const QUrl &base)
    : m_base(base)
{
}

void FakeUploadHandler::setToken(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_token = token;
}

// The check runs inside checkCommon() with m_mutex held, so it must not call back into this
// object's locking methods: QMutex is not recursive.
void FakeUploadHandler::setTokenCheck(std::function<bool(const QString &)> check)
{
    QMutexLocker lock(&m_mutex);
    m_tokenCheck = std::move(check);
}

// m_nextId keeps counting, so an upload URL handed out before the reset never names an upload
// opened after it.
void FakeUploadHandler::reset()
{
    QMutexLocker lock(&m_mutex);
    m_cutAfter = -1;
    m_fault = FaultPlan();
    m_pending.clear();
    m_files.clear();
    m_md5s.clear();
    m_pathsByMd5.clear();
    m_pendingByPath.clear();
    m_dataBytes = 0;
    m_dataArrived = 0;
    m_allocates = 0;
    m_dataRequests = 0;
    m_refusals.clear();
}

void FakeUploadHandler::cutNextData(qint64 afterBytes)
{
    QMutexLocker lock(&m_mutex);
    m_cutAfter = afterBytes;
}

void FakeUploadHandler::failAllocates(const QString &pathPart, int count, int status)
{
    injectFault(pathPart, Fault::Status, count, 0, status, Allocate);
}

bool FakeUploadHandler::faultNamed(const QString &name, Fault *fault)
{
    static const QHash<QString, Fault> names { { QStringLiteral("status"), Fault::Status },
        { QStringLiteral("bare"), Fault::BareStatus }, { QStringLiteral("truncated"), Fault::TruncatedJson },
        { QStringLiteral("length"), Fault::WrongLength }, { QStringLiteral("closed"), Fault::Closed },
        { QStringLiteral("redirect"), Fault::RedirectLoop }, { QStringLiteral("random"), Fault::RandomBody },
        { QStringLiteral("stall"), Fault::Stall } };
    const auto found = names.constFind(name);
    if (found == names.constEnd())
        return false;
    *fault = found.value();
    return true;
}

void FakeUploadHandler::injectFault(
    const QString &pathPart, Fault fault, int count, qint64 ms, int status, int steps)
{
    QMutexLocker lock(&m_mutex);
    m_fault = FaultPlan { pathPart, fault, count, ms > 0 ? QDateTime::currentMSecsSinceEpoch() + ms : 0,
        status, steps };
}

// A plan with count 0 or an empty pathPart catches nothing, which is also the default state. With
// count 2 the next two matching requests are caught and the third passes; -1 is not decremented
// and so does not run out.
bool FakeUploadHandler::faultCatches(int step, const QString &path)
{
    FaultPlan &plan = m_fault;
    if (plan.count == 0 || plan.pathPart.isEmpty() || !(plan.steps & step) || !path.contains(plan.pathPart))
        return false;
    if (plan.until > 0 && QDateTime::currentMSecsSinceEpoch() >= plan.until) {
        plan = FaultPlan();
        return false;
    }
    // The rest of the plan stays when the count reaches 0, since faulted() reads the fault and
    // status from it right after the last catch.
    if (plan.count > 0)
        --plan.count;
    return true;
}

// Names the faults that alter a finished answer. allocate() and data() run the real step first for
// these and pass its reply to faulted(); for the others they pass null, so a new fault that reads
// reply must be listed here.
bool FakeUploadHandler::faultDoesTheWork(Fault fault)
{
    return fault == Fault::TruncatedJson || fault == Fault::WrongLength || fault == Fault::RandomBody;
}

FakeReply FakeUploadHandler::faulted(const FakeRequest &request, const FakeReply *reply) const
{
    switch (m_fault.fault) {
    case Fault::Status:
        return FakeReply::json(
            errorBody(m_fault.status, QStringLiteral("failed on purpose"), request.header("X-ID")),
            m_fault.status);
    case Fault::BareStatus:
        return FakeReply::withStatus(m_fault.status);
    case Fault::Closed:
        return FakeReply::withStatus(500).droppedAfter(0);
    case Fault::RedirectLoop: {
        QUrl self = m_base;
        self.setPath(request.path);
        return FakeReply::withStatus(302).header("Location", self.toEncoded());
    }
    case Fault::Stall:
        return FakeReply::stalled();
    case Fault::TruncatedJson: {
        FakeReply cut = *reply;
        cut.body = cut.body.left(cut.body.size() / 2);
        return cut;
    }
    case Fault::WrongLength: {
        // Fewer bytes declared than sent: the answer is cut where a reader stops.
        FakeReply shorter = *reply;
        shorter.header("Content-Length", QByteArray::number(shorter.body.size() / 2)).closing();
        return shorter;
    }
    case Fault::RandomBody: {
        FakeReply noise = *reply;
        noise.body = QByteArray(64, Qt::Uninitialized);
        for (char &c : noise.body)
            c = char(QRandomGenerator::global()->bounded(256));
        return noise;
    }
    }
    return *reply;
}

FakeReply FakeUploadHandler::refuse(const QString &what, int status)
{
    m_refusals.append(what);
    return FakeReply::json(errorBody(status, what, {}), status);
}

// Returns the first rule broken, or an empty string. The wording matters: callers answer 401 when
// the text contains "token" and 400 otherwise, so "wrong token" gives 401 and "bad X-ID" 400.
QString FakeUploadHandler::checkCommon(const FakeRequest &request) const
{
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer ") || auth.size() <= 7)
        return QStringLiteral("no Bearer token");
    const QByteArray bearer = auth.mid(7);
    const bool checked = m_tokenCheck && m_tokenCheck(QString::fromUtf8(bearer));
    // Either source is enough: the fixed token or a yes from the check. With neither set, any
    // non-empty bearer passes; with only the check set, it alone decides, as a non-empty bearer
    // cannot equal the empty m_token.
    if ((!m_token.isEmpty() || m_tokenCheck) && bearer != m_token.toUtf8() && !checked)
        return QStringLiteral("wrong token");
    static const QRegularExpression xid(QStringLiteral("^[1-9][0-9]{11}$"));
    if (!xid.match(QString::fromLatin1(request.header("X-ID"))).hasMatch())
        return QStringLiteral("bad X-ID");
    if (request.header("Accept") != "application/json")
        return QStringLiteral("bad Accept");
    if (!request.hasHeader("X-Hfs-DeviceName-Base64") || !request.hasHeader("User-Agent"))
        return QStringLiteral("no device or agent header");
    return QString();
}

bool FakeUploadHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    if (request.method != "POST")
        return false;
    if (request.path == AllocatePath) {
        *reply = allocate(request);
        return true;
    }
    if (request.path.startsWith(DataPrefix)) {
        *reply = data(request);
        return true;
    }
    return false;
}

QString FakeUploadHandler::storedMd5Owner(const QString &md5) const
{
    const QSet<QString> paths = m_pathsByMd5.value(md5);
    return paths.isEmpty() ? QString() : *paths.constBegin();
}

// Keeps m_files, m_md5s and m_pathsByMd5 in step; apart from reset(), nothing else writes them.
// The path leaves the old MD5's set before it joins the new one, and an emptied set is erased, so
// storedMd5Owner() never names a path that now holds something else.
void FakeUploadHandler::store(const QString &path, const QByteArray &content, const QString &md5)
{
    const auto old = m_md5s.constFind(path);
    if (old != m_md5s.constEnd()) {
        auto holders = m_pathsByMd5.find(old.value());
        if (holders != m_pathsByMd5.end() && holders->remove(path) && holders->isEmpty())
            m_pathsByMd5.erase(holders);
        // Overwritten bytes stay reachable through contentWithMd5(). An MD5 already kept is not
        // added again, so m_replacedOrder has one entry per MD5 and m_replacedBytes counts it
        // once.
        if (old.value() != md5 && !m_replaced.contains(old.value())) {
            const QByteArray previous = m_files.value(path);
            m_replaced.insert(old.value(), previous);
            m_replacedOrder << old.value();
            m_replacedBytes += previous.size();
            // Drops the oldest until the total fits. With 200 MiB kept and 100 MiB added, 300
            // exceeds the 256 MiB budget and the oldest entries go; a single entry above the
            // budget empties the list, itself included.
            while (m_replacedBytes > ReplacedBudget && !m_replacedOrder.isEmpty())
                m_replacedBytes -= m_replaced.take(m_replacedOrder.takeFirst()).size();
        }
    }
    m_files.insert(path, content);
    m_md5s.insert(path, md5);
    m_pathsByMd5[md5].insert(path);
}

void FakeUploadHandler::hold(const QString &remotePath, const QByteArray &content)
{
    QMutexLocker lock(&m_mutex);
    store(remotePath, content, md5Of(content));
}

FakeReply FakeUploadHandler::allocate(const FakeRequest &request)
{
    QMutexLocker lock(&m_mutex);
    ++m_allocates;
    const QString common = checkCommon(request);
    if (!common.isEmpty())
        return refuse(
            QStringLiteral("allocate: ") + common, common.contains(QLatin1String("token")) ? 401 : 400);
    if (request.header("Content-Type") != "application/json")
        return refuse(QStringLiteral("allocate: bad Content-Type"));
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parse);
    const QJsonObject body = document.object();
    // keys() comes sorted, so the expected list must stay in alphabetical order. A missing or an
    // extra member makes the lists differ.
    QStringList keys = body.keys();
    if (parse.error != QJsonParseError::NoError
        || keys != QStringList({ "bytes", "created", "md5", "modified", "path" }))
        return refuse(QStringLiteral("allocate: body members"));
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    const QString path = body.value(QStringLiteral("path")).toString();
    const QString md5 = body.value(QStringLiteral("md5")).toString();
    const qint64 bytes = qint64(body.value(QStringLiteral("bytes")).toDouble(-1));
    if (!body.value(QStringLiteral("bytes")).isDouble() || bytes < 0 || !path.startsWith(QLatin1Char('/'))
        || !hex.match(md5).hasMatch()
        || !time.match(body.value(QStringLiteral("created")).toString()).hasMatch()
        || !time.match(body.value(QStringLiteral("modified")).toString()).hasMatch())
        return refuse(QStringLiteral("allocate: body values"));
    const QDateTime created
        = QDateTime::fromString(body.value(QStringLiteral("created")).toString(), Qt::ISODate);
    const QDateTime modified
        = QDateTime::fromString(body.value(QStringLiteral("modified")).toString(), Qt::ISODate);

    // The fault is looked up only after the request proved valid, so a malformed request is
    // refused as usual and does not use up the count.
    if (faultCatches(Allocate, path)) {
        if (!faultDoesTheWork(m_fault.fault))
            return faulted(request, nullptr);
        const FakeReply done = allocateChecked(path, md5, bytes, created, modified);
        return faulted(request, &done);
    }
    return allocateChecked(path, md5, bytes, created, modified);
}

FakeReply FakeUploadHandler::allocateChecked(const QString &path, const QString &md5, qint64 bytes,
    const QDateTime &created, const QDateTime &modified)
{
    QJsonObject answer;
    answer.insert(QStringLiteral("name"), path.section(QLatin1Char('/'), -1));
    answer.insert(QStringLiteral("path"), path);
    answer.insert(QStringLiteral("bytes"), double(bytes));
    const QString owner = storedMd5Owner(md5);
    // No data needs to be sent for empty content or for bytes some path already holds, so the file
    // is stored at once and reported complete: 201 when empty, 200 when copied from the owner.
    if (bytes == 0 || !owner.isEmpty()) {
        if (bytes == 0 && md5 != QLatin1String(EmptyMd5))
            return refuse(QStringLiteral("allocate: empty content with another MD5"));
        store(path, bytes == 0 ? QByteArray() : m_files.value(owner), md5);
        stored(Pending { path, md5, bytes, QByteArray(), created, modified });
        answer.insert(QStringLiteral("state"), QStringLiteral("complete"));
        return FakeReply::json(QJsonDocument(answer).toJson(), bytes == 0 ? 201 : 200);
    }
    // One pending upload per path: another content for it starts anew.
    int id = m_pendingByPath.value(path, -1);
    // The same MD5 and size keep the id and the bytes received, which is what makes a resume
    // possible. Otherwise the old entry goes, and its URL is answered with 404 from then on.
    if (id >= 0 && (m_pending.value(id).md5 != md5 || m_pending.value(id).bytes != bytes)) {
        m_pending.remove(id);
        id = -1;
    }
    if (id < 0) {
        id = m_nextId++;
        m_pending.insert(id, Pending { path, md5, bytes, QByteArray(), created, modified });
        m_pendingByPath.insert(path, id);
    }
    QUrl url = m_base;
    url.setPath(DataPrefix + QString::number(id));
    answer.insert(QStringLiteral("state"), QStringLiteral("pending"));
    answer.insert(QStringLiteral("upload_url"), url.toString());
    // resume_pos is 0 for a new upload; after a cut that left 4 of 10 bytes it is 4, and the next
    // data request must start there.
    answer.insert(QStringLiteral("resume_pos"), double(m_pending.value(id).received.size()));
    return FakeReply::json(QJsonDocument(answer).toJson(), 202).header("X-RESP", "3");
}

// Trailing text, overflow or an id no longer pending all give -1. Callers must test for it,
// because indexing m_pending with an unknown id would create an entry.
int FakeUploadHandler::pendingId(const FakeRequest &request) const
{
    if (!request.path.startsWith(DataPrefix))
        return -1;
    bool ok = false;
    const int id = request.path.mid(DataPrefix.size()).toInt(&ok);
    return ok && m_pending.contains(id) ? id : -1;
}

FakeReply FakeUploadHandler::data(const FakeRequest &request)
{
    QMutexLocker lock(&m_mutex);
    ++m_dataRequests;
    m_dataBytes += request.body.size();
    const QString common = checkCommon(request);
    if (!common.isEmpty())
        return refuse(QStringLiteral("data: ") + common, common.contains(QLatin1String("token")) ? 401 : 400);
    const int id = pendingId(request);
    if (id < 0)
        return refuse(QStringLiteral("data: unknown upload"), 404);
    if (request.header("Content-Type") != "application/octet-stream")
        return refuse(QStringLiteral("data: bad Content-Type"));
    if (faultCatches(Data, m_pending.value(id).path)) {
        if (!faultDoesTheWork(m_fault.fault))
            return faulted(request, nullptr);
        const FakeReply done = dataChecked(request, id);
        return faulted(request, &done);
    }
    return dataChecked(request, id);
}

FakeReply FakeUploadHandler::dataChecked(const FakeRequest &request, int id)
{
    Pending &pending = m_pending[id];
    const qint64 from = pending.received.size();
    const QByteArray range = request.header("Range");
    // For 10 bytes with 4 held, the header due is "bytes=4-9" and Content-Length must be 6. From
    // the start, Range may be absent or "bytes=0-9".
    const QByteArray expected
        = "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(pending.bytes - 1);
    if ((from > 0 && range != expected) || (from == 0 && !range.isEmpty() && range != expected))
        return refuse(QStringLiteral("data: Range %1 where %2 was due")
                          .arg(QString::fromLatin1(range), QString::fromLatin1(expected)));
    if (request.header("Content-Length").toLongLong() != pending.bytes - from)
        return refuse(QStringLiteral("data: Content-Length"));
    pending.received.append(request.body);
    // pending refers into m_pending and dies with the remove, so the entry is copied first.
    const Pending done = pending;
    // The entry goes before the MD5 check: after a mismatch nothing is left to resume, and the
    // next upload for the path starts at 0 with a new id.
    m_pending.remove(id);
    m_pendingByPath.remove(done.path);
    if (md5Of(done.received) != done.md5) {
        m_refusals.append(QStringLiteral("data: content does not match its MD5"));
        return FakeReply::json(
            errorBody(420, QStringLiteral("checksum mismatch"), request.header("X-ID")), 420);
    }
    store(done.path, done.received, done.md5);
    stored(done);
    return FakeReply::json("{}", 200);
}

// Consumes the cut: m_cutAfter returns to -1, so one data request is cut and the following ones
// run through. -1 means no limit, while a cut after 0 bytes is a valid one.
qint64 FakeUploadHandler::bodyLimit(const FakeRequest &head)
{
    QMutexLocker lock(&m_mutex);
    if (head.method != "POST" || !head.path.startsWith(DataPrefix) || m_cutAfter < 0)
        return -1;
    const qint64 limit = m_cutAfter;
    m_cutAfter = -1;
    return limit;
}

void FakeUploadHandler::bodyCut(const FakeRequest &partial)
{
    QMutexLocker lock(&m_mutex);
    if (partial.method != "POST")
        return;
    const int id = pendingId(partial);
    if (id < 0)
        return;
    ++m_dataRequests;
    m_dataBytes += partial.body.size();
    Pending &pending = m_pending[id];
    const QByteArray range = partial.header("Range");
    const qint64 from = pending.received.size();
    // Bytes are kept only when they continue at from: with 4 held, the header must begin with
    // "bytes=4-", or the pieces would be joined wrongly. left() drops what would pass the declared
    // size.
    if ((from == 0 && range.isEmpty()) || range.startsWith("bytes=" + QByteArray::number(from) + '-'))
        pending.received.append(partial.body.left(int(pending.bytes - from)));
}

void FakeUploadHandler::onStored(StoredHook hook)
{
    QMutexLocker lock(&m_mutex);
    m_onStored = std::move(hook);
}

void FakeUploadHandler::onStoredDetails(StoredDetailsHook hook)
{
    QMutexLocker lock(&m_mutex);
    m_onStoredDetails = std::move(hook);
}

// Runs the hooks synchronously with m_mutex held, after store(). A hook that calls a locking
// method of this object, such as content(), would deadlock, so it must work from its arguments.
void FakeUploadHandler::stored(const Pending &done) const
{
    if (m_onStored)
        m_onStored(done.path, done.md5, done.bytes);
    if (m_onStoredDetails)
        m_onStoredDetails(done.path, done.md5, done.bytes, done.created, done.modified);
}

QByteArray FakeUploadHandler::content(const QString &remotePath) const
{
    QMutexLocker lock(&m_mutex);
    return m_files.value(remotePath);
}

// Current holders come first, then bytes that a path held earlier and lost to other content.
// m_replaced has a budget, so older content can be gone.
QByteArray FakeUploadHandler::contentWithMd5(const QString &md5) const
{
    QMutexLocker lock(&m_mutex);
    const QString owner = storedMd5Owner(md5);
    return owner.isEmpty() ? m_replaced.value(md5) : m_files.value(owner);
}

bool FakeUploadHandler::holds(const QString &remotePath) const
{
    QMutexLocker lock(&m_mutex);
    return m_files.contains(remotePath);
}

// Sorted, because QHash gives its keys in no fixed order.
QStringList FakeUploadHandler::paths() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result = m_files.keys();
    result.sort();
    return result;
}

qint64 FakeUploadHandler::dataBytesReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_dataBytes;
}

// Grows while a body is still coming in, unlike m_dataBytes, which data() or bodyCut() raises once
// per request. No token or id is checked here.
void FakeUploadHandler::bodyArriving(const FakeRequest &head, qint64 bytes)
{
    if (head.method != "POST" || !head.path.startsWith(DataPrefix))
        return;
    QMutexLocker lock(&m_mutex);
    m_dataArrived += bytes;
}

qint64 FakeUploadHandler::dataBytesArrived() const
{
    QMutexLocker lock(&m_mutex);
    return m_dataArrived;
}

int FakeUploadHandler::allocateCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_allocates;
}

int FakeUploadHandler::dataRequestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_dataRequests;
}

QStringList FakeUploadHandler::refusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_refusals;
}

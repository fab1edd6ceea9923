#pragma once

#include "fakehandler.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>

// The service's upload interface: "POST /files/v1/allocate" with the JSON
// body, then the data POST to the upload URL it hands out, resumable from
// what arrived before a cut. Stores what it receives by remote path and
// checks it against the declared MD5; content it already holds is
// deduplicated by MD5 (200 without data).
class FakeUploadHandler : public FakeHandler
{
public:
    // base: where the upload URLs point (the service's base URL).
    explicit FakeUploadHandler(const QUrl &base);

    // The Bearer token required; empty accepts any.
    void setToken(const QString &token);
    // Also accepts the Bearer tokens this says are valid (the provider's live ones).
    void setTokenCheck(std::function<bool(const QString &token)> check);
    // Forgets what it holds and what it recorded (the token stays).
    void reset();
    // The next data request is reset after this many body bytes.
    void cutNextData(qint64 afterBytes);
    // The next count allocate requests whose remote path contains pathPart
    // are answered with status and an error body (a copy the service fails).
    void failAllocates(const QString &pathPart, int count, int status = 500);

    // What goes wrong with an upload request that a fault catches.
    enum class Fault {
        Status, // the status given, with the service's error body; nothing done
        BareStatus, // the status given with an empty body, as a proxy's; nothing done
        TruncatedJson, // done, but its JSON answer cut in half
        WrongLength, // done, but the answer declares half the bytes it sends, then closes
        Closed, // the connection closed without an answer; nothing done
        RedirectLoop, // 302 to the same address; nothing done
        RandomBody, // done, but random bytes in place of its answer
        Stall, // never answered; nothing done
    };
    enum Step { Allocate = 1, Data = 2, AnyStep = Allocate | Data };
    // The fault of a name ("status", "bare", "truncated", "length", "closed",
    // "redirect", "random", "stall"); false for another name.
    static bool faultNamed(const QString &name, Fault *fault);
    // The upload requests of steps whose remote path contains pathPart get
    // the fault: the next count of them (-1 any number) until ms have passed
    // (0 no end). A new fault replaces the one before.
    void injectFault(const QString &pathPart, Fault fault, int count, qint64 ms = 0, int status = 500,
        int steps = Allocate);

    // Called (in the service's thread) with each file stored complete, so an
    // account model can follow what was uploaded.
    using StoredHook = std::function<void(const QString &remotePath, const QString &md5, qint64 bytes)>;
    void onStored(StoredHook hook);
    // The same, with the file's dates as the allocate declared them (invalid
    // for content held by hold()), so a listing can show them.
    using StoredDetailsHook = std::function<void(const QString &remotePath, const QString &md5, qint64 bytes,
        const QDateTime &created, const QDateTime &modified)>;
    void onStoredDetails(StoredDetailsHook hook);

    bool handle(const FakeRequest &request, FakeReply *reply) override;
    qint64 bodyLimit(const FakeRequest &head) override;
    void bodyCut(const FakeRequest &partial) override;
    void bodyArriving(const FakeRequest &head, qint64 bytes) override;

    // Content another device stored at remotePath: held as if uploaded, so
    // an allocate of the same MD5 is stored at once; no stored hook is called.
    void hold(const QString &remotePath, const QByteArray &content);

    QByteArray content(const QString &remotePath) const;
    // Stored bytes with that MD5 under any path, empty when there are none.
    QByteArray contentWithMd5(const QString &md5) const;
    bool holds(const QString &remotePath) const;
    QStringList paths() const;
    // Body bytes of every data request, complete or cut.
    qint64 dataBytesReceived() const;
    // Data bytes as they arrive, those of bodies still under way included.
    qint64 dataBytesArrived() const;
    int allocateCount() const;
    int dataRequestCount() const;
    // Why requests were refused ("allocate: bad X-ID"), in order.
    QStringList refusals() const;

private:
    struct Pending
    {
        QString path;
        QString md5;
        qint64 bytes = 0;
        QByteArray received;
        QDateTime created;
        QDateTime modified;
    };

    struct FaultPlan
    {
        QString pathPart;
        Fault fault = Fault::Status;
        int count = 0;
        qint64 until = 0; // ms since 1970; 0 no end
        int status = 500;
        int steps = Allocate;
    };

    // Whether the fault catches this request of step for path (and counts it).
    bool faultCatches(int step, const QString &path);
    // The reply the fault gives in place of reply, or before any work when reply is null.
    FakeReply faulted(const FakeRequest &request, const FakeReply *reply) const;
    static bool faultDoesTheWork(Fault fault);
    FakeReply allocateChecked(const QString &path, const QString &md5, qint64 bytes, const QDateTime &created,
        const QDateTime &modified);
    FakeReply allocate(const FakeRequest &request);
    FakeReply data(const FakeRequest &request);
    FakeReply dataChecked(const FakeRequest &request, int id);
    FakeReply refuse(const QString &what, int status = 400);
    QString checkCommon(const FakeRequest &request) const;
    int pendingId(const FakeRequest &request) const;
    QString storedMd5Owner(const QString &md5) const;
    void store(const QString &path, const QByteArray &content, const QString &md5);
    void stored(const Pending &done) const;

    QUrl m_base;
    mutable QMutex m_mutex;
    QString m_token;
    std::function<bool(const QString &)> m_tokenCheck;
    qint64 m_cutAfter = -1;
    FaultPlan m_fault;
    int m_nextId = 1;
    QHash<int, Pending> m_pending;
    QHash<QString, QByteArray> m_files; // remote path -> content
    QHash<QString, QString> m_md5s; // remote path -> md5
    // Indexes of the two above, so an allocate does not scan all that is stored.
    QHash<QString, QSet<QString>> m_pathsByMd5;
    QHash<QString, int> m_pendingByPath;
    // What paths held before, by MD5, as the revisions that keep it; the
    // oldest go first past the budget.
    QHash<QString, QByteArray> m_replaced;
    QStringList m_replacedOrder;
    qint64 m_replacedBytes = 0;
    static constexpr qint64 ReplacedBudget = 256 * 1024 * 1024;
    qint64 m_dataBytes = 0;
    qint64 m_dataArrived = 0;
    int m_allocates = 0;
    int m_dataRequests = 0;
    QStringList m_refusals;
    StoredHook m_onStored;
    StoredDetailsHook m_onStoredDetails;
};

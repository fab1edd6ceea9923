#include "errormanager/uploaderrormanager.h"
#include "front/sync.h"
#include "shellengineparts.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Counts the queued calls that reach one object.
class CallCounter : public QObject
{
public:
    int calls = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++calls;
        return false;
    }
};

} // namespace

class tst_ShellEngineParts : public QObject
{
    Q_OBJECT

private slots:
    void fullerAccountRetriesCapacityErrors();
    void syncDownloadsAreRelayedOnce();
};

// The client's own engine parts make the upload-error manager, so they must
// also pass on that the account grew: otherwise files refused for a full
// account would wait until the next start.
void tst_ShellEngineParts::fullerAccountRetriesCapacityErrors()
{
    ShellEngineParts parts;
    std::unique_ptr<PublishSubscribe> errors(parts.createUploadErrorManager());
    QVERIFY(qobject_cast<UploadErrorManager *>(errors.get()));
    CallCounter counter;
    errors->installEventFilter(&counter);

    parts.retryCapacityErrors(errors.get());
    QTRY_COMPARE(counter.calls, 1);

    // No manager (none was made yet): nothing to call.
    parts.retryCapacityErrors(nullptr);
}

// Sync's requests reach the download queue and the answers come back; a
// second attach adds no second relay, which would download every file twice.
void tst_ShellEngineParts::syncDownloadsAreRelayedOnce()
{
    QTemporaryDir dir;
    ShellEngineParts parts;
    std::unique_ptr<PublishSubscribe> queue(parts.createDownloadManager(2, 0, dir.path(), {}));
    const QString service = QStringLiteral("http://127.0.0.1:9");
    HSync::Sync sync(service, service, QStringLiteral("127.0.0.1"));

    const auto first = parts.relaySyncDownloads(queue.get(), &sync);
    QVERIFY(first.requests);
    QVERIFY(first.answers);
    const auto again = parts.relaySyncDownloads(queue.get(), &sync);
    QVERIFY(!again.requests);
    QVERIFY(!again.answers);

    // Not sync, or no queue: nothing is relayed.
    QObject other;
    const auto notSync = parts.relaySyncDownloads(queue.get(), &other);
    QVERIFY(!notSync.requests && !notSync.answers);
    const auto noQueue = parts.relaySyncDownloads(nullptr, &sync);
    QVERIFY(!noQueue.requests && !noQueue.answers);
}

QTEST_GUILESS_MAIN(tst_ShellEngineParts)
#include "tst_shellengineparts.moc"

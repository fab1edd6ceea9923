#include "errormanager/uploaderrormanager.h"
#include "shellengineparts.h"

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

QTEST_GUILESS_MAIN(tst_ShellEngineParts)
#include "tst_shellengineparts.moc"

/*
 * Checks how a stub routes the worker's signals to callbacks by call id, and how abort, cancel and
 * release silence a call. Each call returns a handle with its ids, and a case emits stream or
 * finished with such an id to play the answer. Stub and worker share one thread, so the callback
 * has run by the time emit returns and most cases compare at once, without waiting. Only the last
 * case starts a real worker thread, which it must also stop.
 */
#include "cancellable.h"
#include "hftpworker.h"
#include "stub.h"

#include <QtTest>
#include <set>

using namespace Hftp;

// Drives a stub against a worker that lives in the test thread and is never
// initialized: the test plays the worker's answers itself by emitting its
// signals, so each case controls exactly what arrives and when.
class TestStub : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void idsAreUniqueAcrossStubs();
    void answersReachTheirOwnCallback();
    void abortedCallNeverAnswers_data();
    void abortedCallNeverAnswers();
    void streamStoppedByItsCallback();
    void mergedCancelAbortsBothAndWarnsOnce();
    void addToSpentHandleAbortsAtOnce();
    void releasedStubNeverCalls();
    void stubWithoutWorkerAnswersNotSetup();
    void startWorkerTwiceKeepsOne();

private:
    std::shared_ptr<worker> m_worker;
    std::shared_ptr<stub> m_stub;
};

void TestStub::init()
{
    // A new pair for each case, so no pending call or id is left over from the one before.
    m_worker = std::make_shared<worker>();
    m_stub = std::make_shared<stub>(m_worker);
}

void TestStub::idsAreUniqueAcrossStubs()
{
    auto other = std::make_shared<stub>(m_worker);
    std::set<hftp_worker_id> ids;
    for (int i = 0; i < 50; ++i) {
        // Both stubs listen to the same worker and know their answers only by id, so an id used
        // twice would reach the wrong callback. 50 rounds with two stubs must give 100 different
        // ids.
        for (const auto &s : { m_stub, other }) {
            const auto handle = s->get_and_process("/x", [](QByteArray, Error) {});
            QCOMPARE(handle->ids().size(), size_t(1));
            ids.insert(handle->ids().front());
        }
    }
    QCOMPARE(ids.size(), size_t(100));
}

void TestStub::answersReachTheirOwnCallback()
{
    QByteArray gotData, postData, streamData;
    Error gotError;
    bool streamLast = false;
    const auto get = m_stub->get_and_process("/g", [&](QByteArray d, Error e) { gotData = d, gotError = e; });
    const auto post = m_stub->post_and_process("/p", [&](QByteArray d, Error) { postData = d; });
    const auto stream = m_stub->stream_and_process("/s", [&](QByteArray d, bool last, Error) {
        streamData += d;
        streamLast = last;
        return true;
    });

    // The answers come in a different order from the calls, so matching by position would fail.
    // The stream gets "ab" as a chunk and "c" with finished, which arrives with last set and
    // completes "abc".
    emit m_worker->finished(post->ids().front(), "posted", Error());
    emit m_worker->stream(stream->ids().front(), "ab");
    emit m_worker->finished(get->ids().front(), "", Error(Error::DoesNotExist, QString()));
    emit m_worker->finished(stream->ids().front(), "c", Error());

    QCOMPARE(postData, QByteArray("posted"));
    QCOMPARE(gotError.code(), Error::DoesNotExist);
    QVERIFY(gotData.isEmpty());
    QCOMPARE(streamData, QByteArray("abc"));
    QVERIFY(streamLast);
    QVERIFY(!m_stub->isPending(get->ids().front()));
}

void TestStub::abortedCallNeverAnswers_data()
{
    // false aborts by id on the stub, true goes through the handle; with three kinds of call that
    // makes six rows.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughCancel");
    for (const char *kind : { "get", "post", "stream" }) {
        QTest::addRow("%s abort", kind) << kind << false;
        QTest::addRow("%s cancel", kind) << kind << true;
    }
}

void TestStub::abortedCallNeverAnswers()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughCancel);
    int calls = 0;
    std::shared_ptr<cancellable> handle;
    if (kind == "get")
        handle = m_stub->get_and_process("/x", [&](QByteArray, Error) { ++calls; });
    else if (kind == "post")
        handle = m_stub->post_and_process("/x", [&](QByteArray, Error) { ++calls; });
    else
        handle = m_stub->stream_and_process("/x", [&](QByteArray, bool, Error) { return ++calls, true; });
    // Read before the cancel, because the id is still needed afterwards to send the late answers.
    const hftp_worker_id id = handle->ids().front();

    if (throughCancel)
        handle->cancel();
    else
        m_stub->abort(id);
    // Plays answers that were already on their way when the call was aborted; they must be
    // dropped.
    emit m_worker->stream(id, "late");
    emit m_worker->finished(id, "late", Error());
    QCOMPARE(calls, 0);
    QVERIFY(!m_stub->isPending(id));
}

void TestStub::streamStoppedByItsCallback()
{
    QList<std::tuple<QByteArray, bool, Error::ErrorType>> calls;
    const auto handle = m_stub->stream_and_process("/s", [&](QByteArray d, bool last, Error e) {
        calls.append({ d, last, e.code() });
        return false;
    });
    const hftp_worker_id id = handle->ids().front();

    // The callback refuses "first", so "second" never reaches it. What follows is a single closing
    // call with Cancelled, although finished itself reports no error.
    emit m_worker->stream(id, "first");
    emit m_worker->stream(id, "second");
    emit m_worker->finished(id, QByteArray(), Error());

    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0), std::make_tuple(QByteArray("first"), false, Error::NoError));
    QCOMPARE(calls.at(1), std::make_tuple(QByteArray(), true, Error::Cancelled));
}

void TestStub::mergedCancelAbortsBothAndWarnsOnce()
{
    auto other = std::make_shared<stub>(m_worker);
    int calls = 0;
    const auto a = m_stub->get_and_process("/a", [&](QByteArray, Error) { ++calls; });
    const auto b = other->post_and_process("/b", [&](QByteArray, Error) { ++calls; });
    // The holder starts without ids and takes over those of both calls. Its cancel must also reach
    // the call made on the other stub, not just those of the stub it was built with.
    const auto holder = std::make_shared<cancellable>(m_stub);
    QVERIFY(holder->ids().empty());
    holder->add(a);
    holder->add(b);

    holder->cancel();
    QVERIFY(holder->isSpent());
    emit m_worker->finished(a->ids().front(), {}, Error());
    emit m_worker->finished(b->ids().front(), {}, Error());
    QCOMPARE(calls, 0);

    // Has to be registered before the second cancel. Qt Test fails the case if the announced
    // warning does not appear, so this line is a check too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Double cancel: .* object is invalidated$"));
    holder->cancel();
}

void TestStub::addToSpentHandleAbortsAtOnce()
{
    int calls = 0;
    const auto holder = std::make_shared<cancellable>(m_stub);
    // Cancelling a holder with no calls still marks it spent, so a call added later is aborted on
    // arrival and not left running with no one to cancel it.
    holder->cancel();
    const auto late = m_stub->get_and_process("/late", [&](QByteArray, Error) { ++calls; });
    holder->add(late);
    emit m_worker->finished(late->ids().front(), {}, Error());
    QCOMPARE(calls, 0);
}

void TestStub::releasedStubNeverCalls()
{
    int calls = 0;
    const auto handle = m_stub->get_and_process("/x", [&](QByteArray, Error) { ++calls; });
    // The handle is still held here, so it is the release alone that silences the call.
    m_stub->release();
    emit m_worker->finished(handle->ids().front(), {}, Error());
    QCOMPARE(calls, 0);
}

void TestStub::stubWithoutWorkerAnswersNotSetup()
{
    const auto lonely = std::make_shared<stub>(nullptr);
    Error error;
    int calls = 0;
    // The returned handle is dropped at once, yet the answer must still come: letting go of a
    // handle is not a cancel.
    lonely->get_and_process("/x", [&](QByteArray, Error e) { error = e, ++calls; });
    QCOMPARE(calls, 0); // never during the call
    QTRY_COMPARE(calls, 1);
    QCOMPARE(error.code(), Error::NotSetup);
}

void TestStub::startWorkerTwiceKeepsOne()
{
    start_worker();
    // This reference keeps the worker alive after stop_worker(), so its thread can still be
    // reached for the wait below.
    const auto first = current_worker();
    QVERIFY(first);
    start_worker();
    QCOMPARE(current_worker(), first);
    QCOMPARE(first->thread()->objectName(), QStringLiteral("HftpWorker"));
    stop_worker();
    // Waits up to five seconds for the thread to end, so that it does not run on into the end of
    // the process.
    QVERIFY(first->thread()->wait(5000));
}

QTEST_GUILESS_MAIN(TestStub)
#include "tst_stub.moc"

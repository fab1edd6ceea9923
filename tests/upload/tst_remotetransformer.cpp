/*
 * Runs the remote renamer against a fake service in the same process and checks which rename
 * requests reach it. A test queues corrections with add(), sends them with push(), then waits for
 * the service to count the request or for the callback to run. targets() afterwards reads the
 * requested new names back from the recorded requests. The worker is started once for the class,
 * while init() gives every test a fresh renamer and an empty list of answers. The route is
 * installed before a test calls script(), which works because its handler reads the list when a
 * request arrives.
 */
#include "uploadtestsupport.h"

#include "hftpworker.h"
#include "requestsettings.h"
#include "transforms/remotetransformer.h"
#include "transforms/transform.h"

#include <QtTest>

using namespace transforms;
using namespace uploadtest;

class TestRemoteTransformer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void takenNamesGetConflictNames();
    void unknownEntryGivesUpAfterThreeAnswers();
    void foldersUseMvDir();
    void decomposedNamesAreAddressedAsListed();
    void queueRules();

private:
    transform_ptr remote(const QString &path, bool folder = false);
    // The answers of the service for the rename requests, in order; 200 after them.
    void script(const QList<int> &statuses);
    QStringList targets() const;

    FakeService m_service;
    std::unique_ptr<remotetransformer> m_renamer;
    QList<int> m_statuses;
};

void TestRemoteTransformer::initTestCase()
{
    QVERIFY(trustTestCa());
    QVERIFY(m_service.start());
    Hftp::set_token_source_factory([] { return std::make_unique<ScriptedTokenSource>(); });
    const QString base = m_service.baseUrl().toString();
    Hftp::set_server_roots({ { "default", { { "default", base } } }, { "api", { { "api", base } } } });
    Hftp::set_user_agent("HarvoTest/1.0");
    Hftp::start_worker();
}

void TestRemoteTransformer::cleanupTestCase()
{
    Hftp::stop_worker();
    Hftp::wait_worker(5000);
}

void TestRemoteTransformer::init()
{
    set_root_path(QString());
    m_renamer = std::make_unique<remotetransformer>(Hftp::make_stub(), 3600000);
    // Answers can be left over, such as the fourth 404 of the give-up test, and must not be served
    // to the next one.
    m_statuses.clear();
    m_service.route("POST", "*", [this](const FakeRequest &) {
        const int status = m_statuses.isEmpty() ? 200 : m_statuses.takeFirst();
        return FakeReply::withStatus(status, "<error/>");
    });
}

void TestRemoteTransformer::cleanup()
{
    // Some tests end with entries still queued, as queueRules() does with two. Dropping the
    // renamer drops them with it.
    m_renamer.reset();
    m_service.clearRoutes();
    m_service.clearRequests();
}

transform_ptr TestRemoteTransformer::remote(const QString &path, bool folder)
{
    // The fix is made from the path text, with no such entry on the disk, so whether it is a
    // folder has to be set by hand.
    transform_ptr t = make_fix(path);
    t->isFolder = folder;
    return t;
}

void TestRemoteTransformer::script(const QList<int> &statuses)
{
    m_statuses = statuses;
}

QStringList TestRemoteTransformer::targets() const
{
    QStringList out;
    for (const FakeRequest &r : m_service.requests()) {
        // The new name is looked for in the query first and then in the form body. A request
        // without mv is listed by its mvDir with "dir:" in front, so a folder renamed through the
        // file parameter would not compare equal.
        QUrlQuery form(QString::fromUtf8(r.body));
        const QString mv = r.query.hasQueryItem("mv") ? r.query.queryItemValue("mv", QUrl::FullyDecoded)
                                                      : form.queryItemValue("mv", QUrl::FullyDecoded);
        const QString dir = r.query.hasQueryItem("mvDir")
            ? r.query.queryItemValue("mvDir", QUrl::FullyDecoded)
            : form.queryItemValue("mvDir", QUrl::FullyDecoded);
        out << (mv.isEmpty() ? "dir:" + dir : mv);
    }
    return out;
}

void TestRemoteTransformer::takenNamesGetConflictNames()
{
    script({ 409, 409 });
    QList<Error> answers;
    m_renamer->add(remote("/Sync/a/b:.txt"), [&](Error e) { answers << e; });
    // Each push() sends one request. The two 409 answers keep the entry queued under its next
    // conflict name without running the callback; the third request gets 200 and gives the single
    // answer.
    for (int round = 1; round <= 3; ++round) {
        m_renamer->push();
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), round, 10000);
        QTRY_VERIFY(round == 3 ? answers.size() == 1 : m_renamer->pending_count() == 1);
    }
    QCOMPARE(targets(),
        QStringList({ "/Sync/a/b_.txt", "/Sync/a/b_(Conflicted).txt", "/Sync/a/b_(Conflicted 1).txt" }));
    QCOMPARE(answers.first().code(), Error::NoError);
    QVERIFY(m_service.requests().first().path.contains("/Sync/a/b:.txt"));
}

void TestRemoteTransformer::unknownEntryGivesUpAfterThreeAnswers()
{
    // Unlike a taken name, a 404 runs the callback every time, so the answers count the rounds.
    // The fourth 404 is there to show that it is never fetched: after three, the queue is empty
    // and another push() sends nothing.
    script({ 404, 404, 404, 404 });
    QList<Error> answers;
    m_renamer->add(remote("/Sync/gone\t"), [&](Error e) { answers << e; });
    for (int round = 1; round <= 3; ++round) {
        m_renamer->push();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), round, 10000);
    }
    QCOMPARE(answers.last().code(), Error::DoesNotExist);
    QCOMPARE(m_renamer->pending_count(), 0);
    m_renamer->push();
    QTest::qWait(100);
    QCOMPARE(m_service.requestCount(), 3);
}

void TestRemoteTransformer::foldersUseMvDir()
{
    bool done = false;
    m_renamer->add(remote("/Sync/dir ", true), [&](Error) { done = true; });
    m_renamer->push();
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(targets(), QStringList({ "dir:/Sync/dir" }));

    // A "?" in a stored name stays in the path: it names no other entry.
    done = false;
    // Sent unescaped, the "?" would end the path at /Sync/q and turn x into the query.
    m_renamer->add(remote("/Sync/q?x"), [&](Error) { done = true; });
    m_renamer->push();
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QVERIFY2(m_service.lastRequest().path.endsWith("/Sync/q?x"), qPrintable(m_service.lastRequest().path));
}

// The service holds the name as it was written: the rename that composes it
// must address the decomposed name, not the composed one it is to get.
void TestRemoteTransformer::decomposedNamesAreAddressedAsListed()
{
    // Both the folder and the file name hold an e followed by a combining accent. One request is
    // expected to carry the whole composed path as its target.
    const QString decomposed = QStringLiteral("/Sync/e\u0301/re\u0301sume\u0301.txt");
    bool done = false;
    m_renamer->add(remote(decomposed), [&](Error) { done = true; });
    m_renamer->push();
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(targets(), QStringList({ decomposed.normalized(QString::NormalizationForm_C) }));
    QVERIFY2(m_service.lastRequest().path.endsWith(decomposed), qPrintable(m_service.lastRequest().path));
}

void TestRemoteTransformer::queueRules()
{
    // Nothing is pushed here, so the counts show the effect of add() alone.
    m_renamer->add(remote("/Sync/f /x:y"), {});
    m_renamer->add(remote("/Sync/f /x:y/inner:z"), {}); // inside a pending source: dropped
    QCOMPARE(m_renamer->pending_count(), 1);
    m_renamer->add(remote("/Sync/f ", true), {}); // the folder replaces what lies inside it
    QCOMPARE(m_renamer->pending_count(), 1);
    m_renamer->add(remote("/Sync/other:1"), {});
    QCOMPARE(m_renamer->pending_count(), 2);
}

QTEST_GUILESS_MAIN(TestRemoteTransformer)
#include "tst_remotetransformer.moc"

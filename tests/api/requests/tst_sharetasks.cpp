/*
 * Runs the tasks that list, create and end folder shares against a fake service, then compares
 * what was sent with what the service's model holds afterwards. Creating or ending a share needs
 * an older token besides the bearer token; LegacyTokens hooks in as its source and answers from a
 * thread of its own. initTestCase() starts the service and that thread once, and init() clears the
 * fixture and seeds two shares before each run. A typical test starts a task, waits for it, and
 * reads its error, the request data it shares with the task, the recorded request and the share
 * list.
 */
#include "clearsharerequest.h"
#include "connection.h"
#include "createsharedfoldertask.h"
#include "hfstestfixture.h"
#include "legacytoken.h"
#include "listfoldersharestask.h"
#include "taskfactory.h"
#include "tokenstore.h"

#include <QThread>
#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// The name also stands literally in the expected paths, such as /rest/webrest/alice, so a change
// here must be made there too.
const QString kUser = QStringLiteral("alice");
// The last test expects this same text from the fake service's createToken answer, so the constant
// has to match the fixture.
const QString kLegacy = QStringLiteral("legacy-t0ken");

// Answers the older token in the thread it lives in. The callback arrives as
// a queued copy of its own, so the thread checker sees how it got there.
class OlderTokenAnswer : public QObject
{
    Q_OBJECT
public slots:
    // Any value of fail except 0 delivers an empty token with an error. The callback is taken by
    // value, so it stays valid however long the call was queued.
    void answer(Hftp::legacytoken::Done done, int fail)
    {
        if (fail)
            done(QString(), Error(Error::AuthenticationError, QStringLiteral("no older token")));
        else
            done(kLegacy, Error());
    }
};

// The older token, answered from another thread as the process-wide store does.
struct LegacyTokens
{
    QThread thread;
    OlderTokenAnswer answer;
    // 0 hands out the token, 1 reports an error and 2 never answers. It is atomic because the
    // fetch function reads it on whichever thread calls it.
    QAtomicInt fail { 0 };
    // Counts the calls of the fetch function and is not reset between tests.
    QAtomicInt asked { 0 };

    // moveToThread() has to be called from the thread that currently owns the object, here the
    // test's. The hook goes in last, when the answering thread has been started.
    void install()
    {
        qRegisterMetaType<legacytoken::Done>("Hftp::legacytoken::Done");
        answer.moveToThread(&thread);
        thread.start();
        set_fetch_on(this);
    }
    // Static and separate from install(), so that a test which removed the hook can put it back
    // without starting the thread again. The lambda keeps a bare pointer, so the object must
    // outlive the hook.
    static void set_fetch_on(LegacyTokens *tokens)
    {
        legacytoken::set_fetch([tokens](int, legacytoken::Done done) {
            tokens->asked.fetchAndAddOrdered(1);
            // Read once, on the calling thread, and copied into the queued call: changing the flag
            // later does not alter an answer already under way.
            const int fail = tokens->fail.loadAcquire();
            if (fail == 2)
                return; // never answers
            // With answer as the context object, the lambda runs in that object's thread. The
            // callback therefore always fires on a thread other than the test's, and never before
            // this fetch function has returned to a caller on the test's thread.
            QMetaObject::invokeMethod(
                &tokens->answer, [answer = &tokens->answer, done, fail] { answer->answer(done, fail); },
                Qt::QueuedConnection);
        });
    }
    // The order matters. Removing the hook first keeps new calls from reaching this object, then
    // the event loop is told to stop, and wait() makes sure the thread has ended, since destroying
    // a running QThread aborts the program.
    ~LegacyTokens()
    {
        legacytoken::set_fetch(nullptr);
        thread.quit();
        thread.wait();
    }
};

// The path lies below the owner's root, not the viewer's: "bobs-2" owned by bob gives
// /bob/Harvo/Sync/bobs-2. The uuid doubles as title and folder name, so a share can be recognised
// in any of the three.
FakeHfsModel::Share share(const QString &uuid, const QString &owner, const QStringList &members = {})
{
    FakeHfsModel::Share s;
    s.uuid = uuid;
    s.path = "/" + owner + "/Harvo/Sync/" + uuid;
    s.title = uuid;
    s.owner = owner;
    s.members = members;
    return s;
}

// Keeps the order of the shares, so comparisons against a list check the order too.
QStringList uuidsOf(const QList<FakeHfsModel::Share> &shares)
{
    QStringList uuids;
    for (const auto &s : shares)
        uuids << s.uuid;
    return uuids;
}

} // namespace

// Lets FakeReply be a test data column. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(FakeReply)

class TestShareTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listsTheAccountsShares();
    void listFailures_data();
    void listFailures();
    void sharingAFolder_data();
    void sharingAFolder();
    void endingAShare_data();
    void endingAShare();
    void unshareReplies_data();
    void unshareReplies();
    void uuidStaysOneField();
    void failedShareKeepsTheTokensOutOfItsError_data();
    void failedShareKeepsTheTokensOutOfItsError();
    void olderTokenFailureSendsNothing_data();
    void olderTokenFailureSendsNothing();
    void abortWhileAwaitingTheOlderTokenSendsNothing();
    void connectionCreatesShareTasks();
    void olderTokenComesFromTheProcessWideStore();

private:
    // Members are destroyed in reverse order, so the token hook is removed and its thread stopped
    // while the fixture still exists.
    hfstest::Fixture m_fx;
    LegacyTokens m_tokens;
};

void TestShareTasks::initTestCase()
{
    // When this fails, the function returns at once and Qt Test skips the test functions, so none
    // of them meets a missing service or token source.
    QVERIFY(m_fx.start());
    m_tokens.install();
}

void TestShareTasks::init()
{
    // The reset precedes the seeding so that each run starts with exactly two shares and no
    // recorded requests; later checks count on both.
    m_fx.reset();
    // Some tests leave the flag at 1 or 2, which would make the next share task fail or hang.
    m_tokens.fail.storeRelease(0);
    // The order is relied on: listings are expected to show own-1 first and bobs-2 second.
    m_fx.model->addShare(share("own-1", kUser, { "bob" }), kUser);
    m_fx.model->addShare(share("bobs-2", "bob", { kUser }), kUser);
}

void TestShareTasks::listsTheAccountsShares()
{
    // The caller owns the started task, so the unique_ptr frees it even when a failed check leaves
    // the test early.
    std::unique_ptr<listFolderSharesTask> task(start_task<listFolderSharesTask>(m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("ListFolderShares"));
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.target, QByteArray("/rest/webrest/alice/action/listFolderShares"));
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    const auto &folders = task->result()->folders;
    QCOMPARE(int(folders.size()), 2);
    QCOMPARE(folders.at(0).uuid, QStringLiteral("own-1"));
    QCOMPARE(folders.at(0).members, QStringList({ "bob" }));
    QCOMPARE(folders.at(1).owner, QStringLiteral("bob"));
    // Another user's sync root is mapped onto alice's.
    QCOMPARE(folders.at(1).path, QStringLiteral("/alice/Harvo/Sync/bobs-2"));
    // Listing works with the bearer token alone. Since the counter is never reset, this holds
    // because no earlier test asks for the older token; a share test moved in front of this one
    // would break it.
    QCOMPARE(m_tokens.asked.loadAcquire(), 0);
}

void TestShareTasks::listFailures_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("code");
    // The first element is complete and the second breaks off. The whole listing is still expected
    // to fail instead of returning the one share that was readable.
    QTest::newRow("cut off")
        << FakeReply::xml("<sharedFolders><sharedFolder uuid=\"a\"/><sharedF").malformed()
        << int(Error::XmlError);
    QTest::newRow("silent service") << FakeReply::stalled() << int(Error::Timeout);
    QTest::newRow("not signed in") << FakeReply::withStatus(401) << int(Error::AuthenticationError);
}

void TestShareTasks::listFailures()
{
    QFETCH(FakeReply, reply);
    QFETCH(int, code);
    // Takes the place of the model's own answer for this path; the next init() starts over.
    m_fx.service.route("GET", "/rest/webrest/alice/action/listFolderShares", reply);
    // The flag is true just for the row that expects a timeout. The object exists from before the
    // task starts until the test returns, so it covers the whole wait.
    const apitest::CompressedSeconds fast(code == int(Error::Timeout));
    std::unique_ptr<listFolderSharesTask> task(start_task<listFolderSharesTask>(m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
}

void TestShareTasks::sharingAFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("blank") << "/alice/Harvo/Sync/My Folder"
                           << QByteArray("path=/alice/Harvo/Sync/My%20Folder");
    QTest::newRow("plus") << "/alice/Harvo/Sync/a+b" << QByteArray("path=/alice/Harvo/Sync/a%2Bb");
    // Unescaped, the text would read as a second path field naming /bob. With "&" as %26, "=" as
    // %3D, "?" as %3F, "#" as %23 and "%" as %25 it stays one value; slashes are left alone.
    QTest::newRow("form and query characters")
        << "/alice/Harvo/Sync/x&path=/bob?#50%"
        << QByteArray("path=/alice/Harvo/Sync/x%26path%3D/bob%3F%2350%25");
    // An empty expected body skips the byte comparison, and the decoded field below does the
    // checking.
    QTest::newRow("letters outside Latin-1") << "/alice/Harvo/Sync/Fotos 東京" << QByteArray();
}

void TestShareTasks::sharingAFolder()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    // Test and task share this object: the task writes the outcome and the created share into it,
    // and the test reads them from its own pointer.
    auto data = std::make_shared<CreateShareRequestData>();
    data->path = path;
    std::unique_ptr<CreateSharedFolderTask> task(start_task<CreateSharedFolderTask>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(data->result.code(), Error::NoError);
    QCOMPARE(task->result(), data);

    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QStringLiteral("/rest/webrest/alice/action/initFolderShare"));
    // The two tokens travel by different ways in the same request: the older one in the query, the
    // bearer token in a header.
    QCOMPARE(r.queryItem("authToken"), kLegacy);
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    if (!body.isEmpty())
        QCOMPARE(r.body, body);
    // Decoding the body again shows that there is exactly one field and that it holds the original
    // path.
    QCOMPARE(hfstest::formFields(r.body), (QList<QPair<QString, QString>> { { "path", path } }));

    // The service now shares exactly that folder, and the caller holds its record.
    const QList<FakeHfsModel::Share> shares = m_fx.model->shares(kUser);
    // Two seeded shares plus the new one, which the model appends at the end.
    QCOMPARE(shares.size(), 3);
    QCOMPARE(shares.last().path, path);
    // Returns from the test when the pointer is null, so the lines below can dereference it.
    QVERIFY(data->createdShare);
    QCOMPARE(data->createdShare->uuid, shares.last().uuid);
    QCOMPARE(data->createdShare->path, path);
    QCOMPARE(data->createdShare->url, "https://fakehfs/share/" + shares.last().uuid);
    QVERIFY(data->createdShare->time.isValid());
}

void TestShareTasks::endingAShare_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("unshare");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("left");
    // The unshare flag chooses the action. The last column holds what alice still sees afterwards:
    // ending her own share leaves bob's, and leaving bob's leaves hers.
    QTest::newRow("owner unshares") << "own-1" << true << "unshareFolderShare" << QStringList({ "bobs-2" });
    QTest::newRow("member leaves") << "bobs-2" << false << "leaveFolderShare" << QStringList({ "own-1" });
}

void TestShareTasks::endingAShare()
{
    QFETCH(QString, uuid);
    QFETCH(bool, unshare);
    QFETCH(QString, action);
    QFETCH(QStringList, left);
    auto data = std::make_shared<RemoveShareRequestData>();
    data->uuid = uuid;
    data->unshare = unshare;
    std::unique_ptr<ClearShareRequest> task(start_task<ClearShareRequest>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(data->result.code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("RemoveShareRequest"));
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.path, "/rest/webrest/alice/action/" + action);
    QCOMPARE(r.queryItem("authToken"), kLegacy);
    // The body is compared byte for byte, so the field order counts. deleteMembersFolder=true is
    // sent when leaving as well as when unsharing.
    QCOMPARE(r.body, "uuid=" + uuid.toUtf8() + "&deleteMembersFolder=true");
    QCOMPARE(uuidsOf(m_fx.model->shares(kUser)), left);
}

void TestShareTasks::unshareReplies_data()
{
    QTest::addColumn<bool>("unshare");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("operation in other letter case")
        << true
        << QByteArray(
               "<sharedFolder uuid=\"own-1\"><operation type=\"DELETE\">success</operation></sharedFolder>")
        << 0;
    // An answer that arrives and parses is not enough: without an operation element the unsharing
    // counts as failed.
    QTest::newRow("no operation") << true << QByteArray("<sharedFolder uuid=\"own-1\"/>")
                                  << int(Error::UnkownError);
    // The operation type is delete here, but its text reports a failure, so both parts have to
    // fit.
    QTest::newRow("another operation")
        << true << QByteArray("<sharedFolder><operation type=\"delete\">FAILED</operation></sharedFolder>")
        << int(Error::UnkownError);
    // Unreadable XML ends in the same general error as the rows above, not in XmlError as it does
    // for a listing.
    QTest::newRow("unreadable") << true << QByteArray("<sharedFol") << int(Error::UnkownError);
    QTest::newRow("leaving takes any answer") << false << QByteArray("<whatever/>") << 0;
}

void TestShareTasks::unshareReplies()
{
    QFETCH(bool, unshare);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    // The wildcard covers both actions, so the same setup serves unsharing and leaving.
    m_fx.service.route("POST", "/rest/webrest/alice/action/*", FakeReply::xml(body));
    auto data = std::make_shared<RemoveShareRequestData>();
    data->uuid = QStringLiteral("own-1");
    data->unshare = unshare;
    std::unique_ptr<ClearShareRequest> task(start_task<ClearShareRequest>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    // The caller may look at either the task or its own data, so both must carry the same error.
    QCOMPARE(data->result, task->lastError());
    // The three failing rows share one message, whatever was wrong with the answer.
    if (code != 0)
        QCOMPARE(data->result.message(), QStringLiteral("Shared folder was not unshared as expected"));
}

// A uuid from the service can never switch off the members' folder deletion or add a field.
void TestShareTasks::uuidStaysOneField()
{
    auto data = std::make_shared<RemoveShareRequestData>();
    // Left as it is, this text would add a second deleteMembersFolder field, with the value false,
    // ahead of the real one.
    data->uuid = QStringLiteral("own-1&deleteMembersFolder=false");
    data->unshare = true;
    std::unique_ptr<ClearShareRequest> task(start_task<ClearShareRequest>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(hfstest::formFields(r.body),
        (QList<QPair<QString, QString>> { { "uuid", data->uuid }, { "deleteMembersFolder", "true" } }));
    // The service looks for a share whose uuid is the whole odd text, finds none, and both seeded
    // shares remain.
    QCOMPARE(data->result.code(), Error::DoesNotExist);
    QCOMPARE(m_fx.model->shares(kUser).size(), 2);
}

void TestShareTasks::failedShareKeepsTheTokensOutOfItsError_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("code");
    // A body with its own code and message gives HfsError, while the bare 503 below falls back to
    // the general error.
    QTest::newRow("service error") << FakeReply::xml("<error><code>500</code><message>m</message></error>",
        500) << int(Error::HfsError);
    QTest::newRow("bare status") << FakeReply::withStatus(503) << int(Error::UnkownError);
    QTest::newRow("unreadable answer")
        << FakeReply::xml("<sharedFolder uuid=").malformed() << int(Error::XmlError);
}

void TestShareTasks::failedShareKeepsTheTokensOutOfItsError()
{
    QFETCH(FakeReply, reply);
    QFETCH(int, code);
    m_fx.service.route("POST", "/rest/webrest/alice/action/initFolderShare", reply);
    auto data = std::make_shared<CreateShareRequestData>();
    data->path = QStringLiteral("/alice/Harvo/Sync/x");
    std::unique_ptr<CreateSharedFolderTask> task(start_task<CreateSharedFolderTask>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(data->result.code()), code);
    QVERIFY(!data->createdShare);
    // The older token is part of the request URL, and network error texts tend to quote that URL,
    // so it could reach the message unless removed.
    QVERIFY(!data->result.message().contains(kLegacy));
    QVERIFY(!data->result.message().contains(apitest::token()));
}

void TestShareTasks::olderTokenFailureSendsNothing_data()
{
    QTest::addColumn<bool>("create");
    QTest::newRow("share") << true;
    QTest::newRow("unshare") << false;
}

void TestShareTasks::olderTokenFailureSendsNothing()
{
    QFETCH(bool, create);
    m_tokens.fail.storeRelease(1);
    auto createData = std::make_shared<CreateShareRequestData>();
    createData->path = QStringLiteral("/alice/Harvo/Sync/x");
    auto removeData = std::make_shared<RemoveShareRequestData>();
    removeData->uuid = QStringLiteral("own-1");
    // The base class pointer lets one test body hold either kind of task.
    std::unique_ptr<NetworkRequest> task;
    if (create)
        task.reset(start_task<CreateSharedFolderTask>(createData, m_fx.access.get()));
    else
        task.reset(start_task<ClearShareRequest>(removeData, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    // The token source's error is passed on unchanged, code and text, to the task and to the
    // caller's data.
    QCOMPARE(task->lastError(), Error(Error::AuthenticationError, QStringLiteral("no older token")));
    QCOMPARE(create ? createData->result : removeData->result, task->lastError());
    // The task has to stop before it sends anything; a request without the older token would also
    // show up in this count.
    QCOMPARE(m_fx.service.requestCount(), 0);
    QCOMPARE(m_fx.model->shares(kUser).size(), 2);
}

void TestShareTasks::abortWhileAwaitingTheOlderTokenSendsNothing()
{
    // With no answer coming, the task stays in the stage before its request, which is where the
    // abort has to hit it.
    m_tokens.fail.storeRelease(2);
    auto data = std::make_shared<RemoveShareRequestData>();
    data->uuid = QStringLiteral("own-1");
    data->unshare = true;
    std::unique_ptr<ClearShareRequest> task(start_task<ClearShareRequest>(data, m_fx.access.get()));
    // start_task() has already started it, so a second start is refused and the wait for the token
    // goes on undisturbed.
    QCOMPARE(task->start().code(), Error::AlreadyStarted);
    // Queued, so the abort runs from the event loop while waitFinished() is waiting, and the task
    // ends as it would during normal operation.
    QMetaObject::invokeMethod(
        task.get(), [t = task.get()] { t->abort(); }, Qt::QueuedConnection);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    QCOMPARE(data->result.code(), Error::Cancelled);
    // A late answer changes nothing.
    task->gotToken(kLegacy, Error());
    QVERIFY(!task->hasRequestInFlight());
    QCOMPARE(m_fx.service.requestCount(), 0);
    QCOMPARE(m_fx.model->shares(kUser).size(), 2);
}

void TestShareTasks::connectionCreatesShareTasks()
{
    Connection connection(m_fx.access.get(), "PC1", "", "", "", "Docs", hfstest::localRoot(), 0, 0);
    auto remove = std::make_shared<RemoveShareRequestData>();
    remove->uuid = QStringLiteral("own-1");
    remove->unshare = true;
    // Connection hands back a task that needs no start call here; the test merely owns it and
    // waits. Sharing comes after unsharing, which fixes the order of the list below.
    std::unique_ptr<NetworkRequest> cleared(connection.clearShare(remove));
    QVERIFY(waitFinished(cleared.get()));
    auto create = std::make_shared<CreateShareRequestData>();
    create->path = QStringLiteral("/alice/Harvo/Sync/new");
    std::unique_ptr<NetworkRequest> created(connection.createSharedFolder(create));
    QVERIFY(waitFinished(created.get()));
    // The listing runs last so that lastRequest() at the end of the test refers to it.
    std::unique_ptr<listFolderSharesTask> listed(connection.listFolderShares());
    QVERIFY(waitFinished(listed.get()));
    // Two seeded shares, minus own-1, plus the new one, which leaves bobs-2 first and the new
    // folder second.
    QCOMPARE(int(listed->result()->folders.size()), 2);
    QCOMPARE(listed->result()->folders.at(1).path, QStringLiteral("/alice/Harvo/Sync/new"));
    QCOMPARE(uuidsOf(m_fx.model->shares(kUser)).first(), QStringLiteral("bobs-2"));
    // Account-level: no device in the header but the process-wide one.
    QCOMPARE(m_fx.service.lastRequest().header("X-Hfs-DeviceName-Base64"), QByteArray("PC1").toBase64());
}

// Without a fetch of its own the task asks the process-wide store, which
// fetches the older token from the service.
void TestShareTasks::olderTokenComesFromTheProcessWideStore()
{
    legacytoken::set_fetch(nullptr);
    // The store must exist before the task starts, because with the hook removed it is the task's
    // source for the older token. The callback tells it which user to ask for.
    QVERIFY(TokenStore::create([] { return kUser; }));
    auto data = std::make_shared<CreateShareRequestData>();
    data->path = QStringLiteral("/alice/Harvo/Sync/via store");
    std::unique_ptr<CreateSharedFolderTask> task(start_task<CreateSharedFolderTask>(data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    // Put back before the comparisons, since a failed one returns at once and would leave the hook
    // unset.
    LegacyTokens::set_fetch_on(&m_tokens);
    QCOMPARE(task->lastError().code(), Error::NoError);
    const QList<FakeRequest> requests = m_fx.service.requests();
    // The order shows the dependency: the token is created first, and its value then appears in
    // the query of the share request.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).path, QStringLiteral("/rest/token/alice/createToken"));
    QCOMPARE(requests.at(1).queryItem("authToken"), kLegacy);
    QCOMPARE(m_fx.model->shares(kUser).last().path, data->path);
}

QTEST_GUILESS_MAIN(TestShareTasks)
#include "tst_sharetasks.moc"

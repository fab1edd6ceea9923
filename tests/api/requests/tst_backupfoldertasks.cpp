/*
 * Runs the requests that create a device and that create, delete and restore a backup folder
 * against a fake service, then the Connection that starts such requests. A test starts a task
 * through start_task or a Connection, waits for it with waitFinished, and compares three views:
 * the error and result of the task, the request the service recorded, and the state left in the
 * model behind the service. The tests share the fixture m_fx, which init() resets before each test
 * function and data row, so request counts start at zero and only the seeded state is present. A
 * reply set with route() stands in for the model's own answer, which is how faults are produced.
 */
#include "connection.h"
#include "cphashtask.h"
#include "createdevicetask.h"
#include "createfoldertask.h"
#include "createmountpointtask.h"
#include "deletedirtask.h"
#include "deletefiletask.h"
#include "deletemountpointtask.h"
#include "hfstestfixture.h"
#include "modelisttask.h"
#include "movetask.h"
#include "restoremountpointtask.h"
#include "taskfactory.h"

#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// The account that the literal paths below spell out as "/hfs/alice/", so changing one means
// changing the other.
const QString kUser = QStringLiteral("alice");

// Starts the backup-folder task of a kind: "create", "delete" or "restore".
std::unique_ptr<MountpointRequest> startMountpointTask(
    const QString &kind, const ServerPath &target, HNetworkAccessManager *access)
{
    // The kinds that need a special task are tested first, and every other string falls through to
    // creation. A misspelt kind therefore starts a create task instead of failing.
    if (kind == QLatin1String("delete"))
        return std::unique_ptr<MountpointRequest>(start_task<DeleteMountpointTask>(target, access));
    if (kind == QLatin1String("restore"))
        return std::unique_ptr<MountpointRequest>(start_task<RestoreMountpointTask>(target, access));
    return std::unique_ptr<MountpointRequest>(start_task<CreateMountpointTask>(target, access));
}

// A name with every character that could change a path or a form, and letters outside Latin-1.
const QStringList kAwkwardNames = { QStringLiteral("a&b=c"), QStringLiteral("what?#now"),
    QStringLiteral("50% +1"), QStringLiteral("Küche 東京"), QStringLiteral("dots..in.name") };

} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot of the
// same name without that ending. A new test has to be declared here to be run.
class TestBackupFolderTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void createDeviceSendsTheForm_data();
    void createDeviceSendsTheForm();
    void createDeviceFailures_data();
    void createDeviceFailures();
    void mountpointRequests_data();
    void mountpointRequests();
    void mountpointLifecycleOnTheService();
    void mountpointReplies_data();
    void mountpointReplies();
    void driveFolderIsAddressedAsStored();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void secondStartIsRefused();
    void silentServiceTimesTheCreationOut();
    void connectionStartsTasksOnItsRoot();
    void emptyConnectionStillCreatesTasks();
    void wholeFlowThroughOneConnection();

private:
    // One fixture serves the whole run: started once in initTestCase(), reset before every row.
    hfstest::Fixture m_fx;
};

void TestBackupFolderTasks::initTestCase()
{
    // When this check fails Qt Test skips the remaining tests, so none of them has to handle a
    // service that did not start.
    QVERIFY(m_fx.start());
}

void TestBackupFolderTasks::init()
{
    // After the reset the account holds the device PC1 with one folder, Docs. The expected device
    // lists and the folder count in mountpointRequests() build on that.
    m_fx.reset();
}

void TestBackupFolderTasks::createDeviceSendsTheForm_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("body");
    // The space becomes %20 and "#" becomes %23. The fields are compared as one byte string, so
    // their order, cid, type, display_name, is fixed too.
    QTest::newRow("plain") << "Kitchen"
                           << "Kitchen PC #2"
                           << "LAPTOP"
                           << QByteArray("cid=client-1&type=LAPTOP&display_name=Kitchen%20PC%20%232");
    // Encoded, "&" is %26, "=" is %3D, "+" is %2B and "%" is %25. Left raw, "&type=SERVER" would
    // arrive as a second type field and compete with LAPTOP.
    QTest::newRow("form characters stay in their field")
        << "Desk"
        << "a&type=SERVER&x=1+2%"
        << "LAPTOP" << QByteArray("cid=client-1&type=LAPTOP&display_name=a%26type%3DSERVER%26x%3D1%2B2%25");
    // An empty body column turns off the byte comparison for these rows. They are judged by the
    // request target and by the values the model stored.
    for (const QString &name : kAwkwardNames)
        QTest::newRow(qPrintable("device " + name)) << name << name << "LAPTOP" << QByteArray();
}

void TestBackupFolderTasks::createDeviceSendsTheForm()
{
    QFETCH(QString, device);
    QFETCH(QString, display);
    QFETCH(QString, type);
    QFETCH(QByteArray, body);
    // For a device the arguments are its name, display name, type and client id. The last two stay
    // empty because no folder is involved.
    const ServerPath target(device, display, type, QStringLiteral("client-1"), QString(), QString());
    std::unique_ptr<CreateDeviceTask> task(start_task<CreateDeviceTask>(target, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), "Create/Link device " + device);
    QCOMPARE(task->result().name, device);

    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    // The target is the path as sent, still encoded: "a&b=c" must appear as "a%26b%3Dc" and "50%
    // +1" as "50%25%20%2B1".
    QCOMPARE(r.target, "/hfs/alice/" + QUrl::toPercentEncoding(device));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    // Base64 over the UTF-8 bytes keeps the header in plain ASCII even for a name such as "Küche
    // 東京". "Kitchen" is sent as "S2l0Y2hlbg==".
    QCOMPARE(r.header("X-Hfs-DeviceName-Base64"), device.toUtf8().toBase64());
    if (!body.isEmpty())
        QCOMPARE(r.body, body);
    // The service holds exactly this device, with exactly these values.
    QStringList devices { QStringLiteral("PC1"), device };
    // The model's list is compared in sorted order, and PC1 does not always come first: "50% +1"
    // sorts before it, "a&b=c" after it.
    std::sort(devices.begin(), devices.end());
    QCOMPARE(m_fx.model->devices(kUser), devices);
    const FakeHfsModel::Device stored = m_fx.model->device(kUser, device);
    QCOMPARE(stored.displayName, display);
    QCOMPARE(stored.type, type);
    QCOMPARE(stored.clientId, QStringLiteral("client-1"));
}

void TestBackupFolderTasks::createDeviceFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    // The requests column separates faults met on the wire from those met earlier. A bad answer
    // and a 401 each cost exactly one request, so neither is retried, while a missing token stops
    // the task before anything is sent.
    QTest::newRow("unreadable answer") << "malformed" << int(Error::XmlError) << 1;
    QTest::newRow("not signed in") << "401" << int(Error::AuthenticationError) << 1;
    QTest::newRow("no sign-in token") << "token" << int(Error::UnkownError) << 0;
}

void TestBackupFolderTasks::createDeviceFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(int, requests);
    // Each fault is planted at a different point: a canned reply replaces the model's answer, a
    // changed token in the model makes the client's token wrong, and the token mode makes the
    // token source itself fail.
    if (fault == QLatin1String("malformed"))
        m_fx.service.route(
            "POST", "/hfs/alice/PC2", FakeReply::xml("<device><name>PC2</name></device>").malformed());
    else if (fault == QLatin1String("401"))
        m_fx.model->addUser(kUser, QStringLiteral("another-token"));
    else
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    const ServerPath target("PC2", "PC 2", "LAPTOP", "client-1", QString(), QString());
    std::unique_ptr<CreateDeviceTask> task(start_task<CreateDeviceTask>(target, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    QCOMPARE(m_fx.service.requestCount(), requests);
    // Whatever the fault, no PC2 may have appeared in the account.
    QCOMPARE(m_fx.model->devices(kUser), QStringList({ "PC1" }));
}

void TestBackupFolderTasks::mountpointRequests_data()
{
    // The flag column holds the name of the query item that tells delete and restore apart from
    // create. All three post to the same path, and an empty flag means no query at all.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("description");
    QTest::newRow("create") << "create"
                            << ""
                            << "Creating mountpoint /alice/PC1/%1";
    QTest::newRow("delete") << "delete"
                            << "dl"
                            << "Deleting mountpoint /alice/PC1/%1";
    QTest::newRow("restore") << "restore"
                             << "rs"
                             << "Restoring mountpoint /alice/PC1/%1";
}

// Each kind against awkward folder names: the service sees exactly that folder.
void TestBackupFolderTasks::mountpointRequests()
{
    QFETCH(QString, kind);
    QFETCH(QString, flag);
    QFETCH(QString, description);
    for (const QString &name : kAwkwardNames) {
        // The loop runs five names within one test function, where init() does not step in, so the
        // recorded requests are cleared by hand.
        m_fx.service.clearRequests();
        // Delete needs a live folder to act on and restore a deleted one, which the last argument
        // selects. For create the folder must still be absent.
        if (kind != QLatin1String("create"))
            m_fx.model->addMountpoint(kUser, "PC1", name, kind == QLatin1String("restore"));
        // The third argument is the local root. It plays no part in the request, as the path check
        // below accepts only the device and folder name.
        auto task = startMountpointTask(kind, ServerPath("PC1", name, "/data/" + name), m_fx.access.get());
        QVERIFY(waitFinished(task.get()));
        QCOMPARE(task->lastError().code(), Error::NoError);
        QCOMPARE(task->description(), description.arg(name));
        QCOMPARE(task->result().name, name);
        // The result mirrors the state after the request, so the deleted mark is set for delete
        // and cleared for restore.
        QCOMPARE(task->result().deleted, kind == QLatin1String("delete"));
        const FakeRequest r = m_fx.service.lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        // Here the path is compared after decoding, with the query already split off. A raw "?" in
        // "what?#now" would have cut the path short and failed this line.
        QCOMPARE(r.path, "/hfs/alice/PC1/" + name);
        QCOMPARE(r.query.toString(), flag.isEmpty() ? QString() : flag + "=true");
        QVERIFY(r.body.isEmpty());
        QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", name),
            kind == QLatin1String("delete") ? QStringLiteral("deleted") : QStringLiteral("live"));
    }
    // The five names come on top of the seeded Docs, which makes six. Deleted folders still count,
    // because the service marks them and keeps the entry.
    QCOMPARE(m_fx.model->device(kUser, "PC1").mountpoints.size(), kAwkwardNames.size() + 1);
}

// Create, delete, create again (the service keeps it deleted), restore.
void TestBackupFolderTasks::mountpointLifecycleOnTheService()
{
    // One folder is carried through all the steps, so each step starts from the state the one
    // before it left.
    const ServerPath photos("PC1", "Photos", "/home/alice/Photos");
    const struct Step
    {
        const char *kind;
        Error::ErrorType code;
        const char *text;
        const char *state;
    } steps[] = {
        { "create", Error::NoError, "", "live" },
        { "delete", Error::NoError, "", "deleted" },
        { "create", Error::Incomplete, "The mountpoint is deleted. Needs restore", "deleted" },
        { "restore", Error::NoError, "", "live" },
        { "create", Error::NoError, "", "live" },
    };
    // The third step is the telling one. Creating a folder that is marked deleted does not revive
    // it, and the task has to turn the service's answer into Incomplete so that the caller knows
    // to restore first.
    for (const Step &step : steps) {
        auto task = startMountpointTask(step.kind, photos, m_fx.access.get());
        QVERIFY(waitFinished(task.get()));
        QCOMPARE(task->lastError().code(), step.code);
        if (step.code != Error::NoError)
            QCOMPARE(task->lastError().message(), QString::fromLatin1(step.text));
        QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Photos"), QString::fromLatin1(step.state));
    }
    // Five steps, five requests: the Incomplete step neither repeats itself nor sends a restore of
    // its own accord.
    QCOMPARE(m_fx.service.requestCount(), 5);
}

void TestBackupFolderTasks::mountpointReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // These two bodies differ only in the deleted element, which is what the tasks read to decide
    // whether the service did what was asked.
    const QByteArray live = "<mountPoint><name>Docs</name></mountPoint>";
    const QByteArray gone = "<mountPoint><name>Docs</name><deleted/></mountPoint>";
    const QByteArray error
        = "<error><code>500</code><message>db down</message><hostname>h1</hostname></error>";
    // A 404 means there is nothing left to delete, so the goal is met and the expected code is 0,
    // success. For restore the same status remains an error, as there is nothing to bring back.
    QTest::newRow("delete of an unknown folder is done") << "delete" << 404 << QByteArray() << 0 << "";
    // Status 200 alone does not prove a deletion. The reply still describes a live folder, so the
    // task reports Incomplete.
    QTest::newRow("delete not carried out")
        << "delete" << 200 << live << int(Error::Incomplete) << "Mountpoint was not deleted";
    // A cut-off reply gives delete no deleted mark to read, so it ends as Incomplete. The create
    // task reports the same kind of damage as XmlError.
    QTest::newRow("delete answered unreadably") << "delete" << 200 << QByteArray("<mountPoint><name>Do")
                                                << int(Error::Incomplete) << "Mountpoint was not deleted";
    QTest::newRow("restore left it deleted") << "restore" << 200 << gone << int(Error::Incomplete)
                                             << "The mountpoint is still deleted. Needs restore";
    QTest::newRow("restore of an unknown folder")
        << "restore" << 404 << QByteArray() << int(Error::DoesNotExist) << "";
    QTest::newRow("create malformed")
        << "create" << 200 << QByteArray("<mountPoint><name>Docs</na") << int(Error::XmlError) << "";
    // An empty body is accepted for create, in contrast to the truncated one in the row before.
    QTest::newRow("create with an empty reply") << "create" << 200 << QByteArray() << 0 << "";
    // The expected text joins the code, host name and message of the error element. It is compared
    // as a prefix, so anything after it is ignored.
    QTest::newRow("create refused by the service")
        << "create" << 500 << error << int(Error::HfsError) << "[500 : h1] : db down  ";
    // The lock has an error code of its own and is not folded into HfsError like the refusal
    // above.
    QTest::newRow("create while write-locked")
        << "create" << 480 << QByteArray("<error><cause>PAYMENT_LOCK</cause></error>")
        << int(Error::WritePaymentLock) << "";
}

void TestBackupFolderTasks::mountpointReplies()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The path must be the one hfstest::docs() leads to. Otherwise the canned reply would go
    // unused and the model would answer instead.
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs", FakeReply::xml(body, status));
    auto task = startMountpointTask(kind, hfstest::docs(), m_fx.access.get());
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    if (!text.isEmpty())
        QVERIFY2(task->lastError().message().startsWith(text), qPrintable(task->lastError().message()));
    // A single request shows that none of these tasks tries again, not even after the 500.
    QCOMPARE(m_fx.service.requestCount(), 1);
}

void TestBackupFolderTasks::driveFolderIsAddressedAsStored()
{
    // The fixture has no device D, so it is added before a folder can be created on it.
    m_fx.model->addDevice(kUser, "D");
    std::unique_ptr<CreateMountpointTask> task(
        start_task<CreateMountpointTask>(ServerPath("D", "C:/", "C:/"), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    // The colon and the trailing slash go out unescaped. "C:/" is accepted although it holds a
    // slash, whereas "Docs/../../PC2/Docs" is refused in unsafeNamesAreRefused().
    QCOMPARE(m_fx.service.lastRequest().target, QByteArray("/hfs/alice/D/C:/"));
    QCOMPARE(m_fx.model->mountpointState(kUser, "D", "C:/"), QStringLiteral("live"));
}

void TestBackupFolderTasks::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");
    // Joined into a path, "/hfs/alice/PC1/../PC2/Docs" would resolve to a folder of PC2.
    QTest::newRow("device with a slash") << "PC1/../PC2"
                                         << "Docs";
    QTest::newRow("device ..") << ".."
                               << "Docs";
    QTest::newRow("empty device") << ""
                                  << "Docs";
    QTest::newRow("folder ..") << "PC1"
                               << "..";
    QTest::newRow("folder .") << "PC1"
                              << ".";
    // Each ".." removes one segment, first Docs and then PC1, so the request would end up at
    // "/hfs/alice/PC2/Docs".
    QTest::newRow("folder with a slash") << "PC1"
                                         << "Docs/../../PC2/Docs";
    // Without a folder name the path would stop at the device, and a delete would be aimed at that
    // instead of a folder.
    QTest::newRow("empty folder") << "PC1"
                                  << "";
}

void TestBackupFolderTasks::unsafeNamesAreRefused()
{
    QFETCH(QString, device);
    QFETCH(QString, folder);
    // All three kinds have to refuse on their own, because each is started directly and not
    // through a shared caller.
    for (const char *kind : { "create", "delete", "restore" }) {
        auto task = startMountpointTask(kind, ServerPath(device, folder, "/x"), m_fx.access.get());
        QVERIFY(waitFinished(task.get()));
        QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    }
    // Creating a device uses no folder name, so the rows with a bad folder but the good device PC1
    // succeed here. PC1 already exists, and creating it again is not an error.
    std::unique_ptr<CreateDeviceTask> create(
        start_task<CreateDeviceTask>(ServerPath(device, "", "", "c", "", ""), m_fx.access.get()));
    QVERIFY(waitFinished(create.get()));
    QCOMPARE(
        create->lastError().code(), device == QLatin1String("PC1") ? Error::NoError : Error::InvalidRequest);
    // The one request allowed for PC1 is that device creation. The three folder tasks before it
    // must have sent nothing.
    QCOMPARE(m_fx.service.requestCount(), device == QLatin1String("PC1") ? 1 : 0);
}

void TestBackupFolderTasks::secondStartIsRefused()
{
    // start_task has already started the task, so the explicit start() below is the second one. It
    // has to return AlreadyStarted and leave the running request alone, which the count of one
    // confirms.
    std::unique_ptr<CreateMountpointTask> task(
        start_task<CreateMountpointTask>(hfstest::docs(), m_fx.access.get()));
    QCOMPARE(task->start().code(), Error::AlreadyStarted);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(m_fx.service.requestCount(), 1);
}

void TestBackupFolderTasks::silentServiceTimesTheCreationOut()
{
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs", FakeReply::stalled());
    // Shortens the seconds used for timeouts while it is in scope. It is created ahead of the task
    // so that the task's timeout is already measured in short seconds.
    const apitest::CompressedSeconds fast;
    std::unique_ptr<CreateMountpointTask> task(
        start_task<CreateMountpointTask>(hfstest::docs(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Timeout);
}

// Every kind goes to the connection's backup folder; later tasks follow a new root.
void TestBackupFolderTasks::connectionStartsTasksOnItsRoot()
{
    // The last two numbers come back from flag() and value() as 1 and 7, and the checks after
    // updateRoot() show that a new root leaves them unchanged.
    Connection connection(m_fx.access.get(), "PC1", "", "", "", "Docs", hfstest::localRoot(), 1, 7);
    // The connection hands out a started task as a raw pointer, and the caller owns it.
    std::unique_ptr<NetworkRequest> create(connection.createMountpoint());
    QVERIFY(waitFinished(create.get()));
    // Callers pass full local paths. The task strips the local root, so this one becomes "/New" in
    // the backup folder.
    std::unique_ptr<NetworkRequest> folder(connection.createFolder(hfstest::localRoot() + "/New"));
    QVERIFY(waitFinished(folder.get()));
    QCOMPARE(m_fx.docsTree(), QStringList({ "D /New" }));

    // Papers is put into the model directly, because updateRoot() only redirects later tasks and
    // creates nothing on the service.
    m_fx.model->addMountpoint(kUser, "PC1", "Papers");
    connection.updateRoot(ServerPath("PC1", "Papers", "/home/alice/Papers"));
    std::unique_ptr<NetworkRequest> moved(connection.createFolder("/home/alice/Papers/Old"));
    QVERIFY(waitFinished(moved.get()));
    QCOMPARE(m_fx.model->tree(kUser, "PC1", "Papers"), QStringList({ "D /Old" }));
    // The finished task still names Docs: it kept the root it was started with when the connection
    // moved on. The cast relies on createFolder() returning a CreateFolderTask.
    QCOMPARE(
        static_cast<CreateFolderTask *>(folder.get())->target().backupFolderName(), QStringLiteral("Docs"));
    QCOMPARE(connection.value(), 7);
    QCOMPARE(int(connection.flag()), 1);

    // Delete and restore act on Papers, which shows that they too read the current root and not
    // the one given to the constructor.
    std::unique_ptr<NetworkRequest> removed(connection.deleteMountpoint());
    QVERIFY(waitFinished(removed.get()));
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("deleted"));
    std::unique_ptr<NetworkRequest> restored(connection.restoreMountpoint());
    QVERIFY(waitFinished(restored.get()));
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"));
}

// Its tasks exist and report, but never address "/alice//Docs".
void TestBackupFolderTasks::emptyConnectionStillCreatesTasks()
{
    Connection connection(m_fx.access.get(), "", "", "", "", "Docs", hfstest::localRoot(), 0, 0);
    std::unique_ptr<NetworkRequest> task(connection.deleteMountpoint());
    // The caller gets a task even though the device name is empty, so it can treat this like any
    // other failed request and needs no null check.
    QVERIFY(task);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    QCOMPARE(m_fx.service.requestCount(), 0);
}

// A new backup folder filled, listed and tidied through its factory: the
// service ends up holding exactly what the requests made of it.
void TestBackupFolderTasks::wholeFlowThroughOneConnection()
{
    const QString md5 = QStringLiteral("00112233445566778899aabbccddeeff");
    // cphash sends no content, it asks the service to reuse content it already holds. That content
    // therefore has to exist first, here under another folder with the same checksum.
    m_fx.model->addFile(kUser, "PC1", "Docs", "/stored.bin", md5, 3);
    const QString root = QStringLiteral("/home/alice/Music");
    Connection music(m_fx.access.get(), "PC1", "", "", "", "Music", root, 0, 0);
    // Takes ownership of the task and returns its error code, or Timeout when the wait itself
    // gives up. The code is read before owner deletes the task at the end of the call.
    const auto run = [](NetworkRequest *task) {
        std::unique_ptr<NetworkRequest> owner(task);
        return waitFinished(task) ? task->lastError().code() : Error::Timeout;
    };
    FileMetaData song;
    song.localPath = root + "/rock/song.mp3";
    song.checksum = md5;
    song.size = 3;
    // The order matters: the folder rock must exist before the song is copied into it, and the
    // song must be moved to jazz before rock is deleted, or it would be deleted along with it.
    QCOMPARE(run(music.createMountpoint()), Error::NoError);
    QCOMPARE(run(music.createFolder(root + "/rock")), Error::NoError);
    QCOMPARE(run(music.createFolder(root + "/jazz")), Error::NoError);
    QCOMPARE(run(music.cphash(song, std::make_shared<CphashRequestData>())), Error::NoError);
    QCOMPARE(run(music.move(root + "/rock/song.mp3", root + "/jazz/tune.mp3", false)), Error::NoError);
    QCOMPARE(run(music.deleteDir(root + "/rock")), Error::NoError);

    // This task is kept instead of passed to run(), since its result is read after it finishes.
    std::unique_ptr<ModeListTask> listed(music.modeList(root + "/jazz"));
    QVERIFY(waitFinished(listed.get()));
    QCOMPARE(listed->lastError().code(), Error::NoError);
    QCOMPARE(int(listed->result()->files.size()), 1);
    QCOMPARE(listed->result()->files.front().name, QStringLiteral("tune.mp3"));

    // The first tree holds live entries only, and the one with true adds the deleted ones. Only
    // rock is marked deleted, so the move left no deleted song.mp3 behind.
    QCOMPARE(m_fx.model->tree(kUser, "PC1", "Music"), QStringList({ "D /jazz", "F /jazz/tune.mp3 " + md5 }));
    QCOMPARE(m_fx.model->tree(kUser, "PC1", "Music", true),
        QStringList({ "D /jazz", "D /rock deleted", "F /jazz/tune.mp3 " + md5 }));
    // Six calls through run() and one listing, each answered at the first attempt.
    QCOMPARE(m_fx.service.requestCount(), 7);
}

// Supplies main() with an event loop but no GUI. The moc file included after it is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBackupFolderTasks)
#include "tst_backupfoldertasks.moc"

/*
 * Runs a NetworkManager against a fake backup service and checks what it reports over the message
 * bus. Bus plays the other managers: tests send mountpoint, scan and exception messages through
 * it, the manager turns them into requests to the fixture's service, and the
 * NetworkManagerMessages that come back are kept as text lines in Bus::heard. Reports arrive some
 * time after the message that caused them, so tests wait on those lines and then look at the model
 * or the request count. Removals for a folder that was not started end with code 22, so tests that
 * expect a request first send Start and wait for "12 0 folder N".
 */
#include "../../api/hfstestfixture.h"
#include "exceptionmanagermessage.h"
#include "folders/mountpointmessage.h"
#include "message.h"
#include "scan/scanmanagermessage.h"
#include "serverops/networkmanager.h"
#include "serverops/networkmanagermessage.h"

#include <QtTest>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kMd5 = QStringLiteral("00112233445566778899aabbccddeeff");

// The other managers of the bus: publishes their messages and keeps what the
// server operations manager reports, one line per message.
class Bus : public PublishSubscribe
{
public:
    // Lines in order of arrival, built as kind, error code and folder id. Removed entries add
    // object type and path, as in "2 0 folder 3 3 /home/alice/Docs/x".
    QStringList heard;

    // Deletes whatever publish hands back. Deleting a null pointer does nothing, so no check is
    // needed when it returns none.
    void send(Message::Type type, MessageContent *content) { delete publish(new Message(type, content)); }
    void send(MountpointMessage *content) { send(Message::MountpointMessage, content); }
    // The trailing space callers put in the prefix matters: "2 " counts kind 2 alone, while "2"
    // would also match a line of kind 22.
    int count(const QString &prefix) const
    {
        return int(std::count_if(heard.cbegin(), heard.cend(),
            [&prefix](const QString &line) { return line.startsWith(prefix); }));
    }

protected:
    void handleMessages() override
    {
        while (Message *message = takeMessage()) {
            const auto *content = dynamic_cast<const NetworkManagerMessage *>(message->content);
            // dynamic_cast gives null both for absent content and for content of another class, so
            // this test has to come before any use of content.
            if (message->type != Message::NetworkManager || !content)
                continue;
            QString line = QStringLiteral("%1 %2 folder %3")
                               .arg(content->kind())
                               .arg(content->error.code())
                               .arg(content->mountpointId);
            // The path is filled in last, so a percent sign followed by a digit inside it is not
            // taken for a placeholder.
            if (content->kind() == NetworkManagerMessage::EntryRemoved)
                line += QStringLiteral(" %1 %2").arg(content->objectType).arg(content->path);
            heard << line;
        }
    }
};

// Builds a backup folder on device PC1, the device name that init gives the manager and that the
// model calls use. The id comes back as the "folder N" part of the heard lines.
Mountpoint folder(int id, const QString &name, const QString &path = hfstest::localRoot())
{
    Mountpoint mp(name, path, Mountpoint::BackupFolder);
    mp.id = id;
    mp.device = QStringLiteral("PC1");
    return mp;
}

// Builds a scan result that says the given entries are gone, one finding per path; the flag is
// true for a folder. The numbers used here differ from those reported back: a file is made with
// type 1 but heard with object type 3, while a folder is 2 in both places. Ids count up from 101.
// The message is a raw pointer that the caller must pass on to Bus::send.
ScanManagerMessage *removals(int mountpoint, const QList<QPair<QString, bool>> &paths)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::Found, mountpoint);
    message->findings = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
    int id = 100;
    for (const auto &entry : paths) {
        auto finding = std::make_shared<ScanManagerMessage::ScanFinding>(
            entry.second ? 2 : 1, ScanManagerMessage::Removed);
        finding->path = entry.first;
        finding->id = ++id;
        finding->parent = 1;
        finding->mountpoint = mountpoint;
        message->findings->append(finding);
    }
    return message;
}

} // namespace

class tst_NetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backupFolderLifecycle();
    void folderHeldAsDeletedIsRestored();
    void creationOfAnActivatedFolder();
    void removalsOnTheService();
    void removalsOfAnInactiveFolderEnd();
    void nothingIsRemovedWhileWriteLocked();
    void deactivationEndsEveryRequestOfTheFolder();
    void failedRemovalsReachTheCaller_data();
    void failedRemovalsReachTheCaller();

private:
    // Declared first and so destroyed last, after any manager and bus that are still held.
    hfstest::Fixture m_fx;
    std::unique_ptr<NetworkManager> m_manager;
    std::unique_ptr<Bus> m_bus;
};

void tst_NetworkManager::initTestCase()
{
    QVERIFY(m_fx.start());
    // Stalled replies must not time out while a test looks at them.
    Hftp::NetworkRequest::setSecondLength(1000);
}

void tst_NetworkManager::init()
{
    m_fx.reset();
    Harvo::AccountDevice device;
    device.name = QStringLiteral("PC1");
    device.type = QStringLiteral("LAPTOP");
    m_manager = std::make_unique<NetworkManager>(qMakePair(kUser, QString()), device);
    m_manager->networkWorker()->setTickInterval(20);
    m_bus = std::make_unique<Bus>();
    // The two subscribe to each other, one link for the messages tests send and one for the
    // reports. Both are made before start, so no report from the manager's first moments is
    // missed.
    m_bus->subscribe(m_manager.get());
    m_manager->subscribe(m_bus.get());
    m_manager->start();
}

void tst_NetworkManager::cleanup()
{
    // The manager is stopped while the bus still exists, so anything it publishes while stopping
    // still has a receiver.
    m_manager->stop(1);
    m_manager.reset();
    m_bus.reset();
}

// Takes one folder through creation, start, stop and deletion, waiting for each report before
// sending the next message. The kinds heard are 0, 12, 13 and 1 in that order, each with error
// code 0. After deletion the service still knows the folder, in state "deleted". No line of kind 5
// may appear, since that kind closes a failed batch.
void tst_NetworkManager::backupFolderLifecycle()
{
    const Mountpoint papers = folder(5, QStringLiteral("Papers"), QStringLiteral("/home/alice/Papers"));
    m_bus->send(new MountpointMessage(MountpointMessage::CreateRemote, papers, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("0 0 folder 5"), 10000);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"));

    m_bus->send(new MountpointMessage(MountpointMessage::Start, papers, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 5"), 10000);
    m_bus->send(new MountpointMessage(MountpointMessage::Stop, papers, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("13 0 folder 5"), 10000);
    m_bus->send(new MountpointMessage(MountpointMessage::Delete, papers, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("1 0 folder 5"), 10000);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("deleted"));
    QCOMPARE(m_bus->count("5 "), 0);
}

// The model already holds a folder of this name when the creation arrives. It must end up live,
// with a single "0 0" line and no error reported on the way.
void tst_NetworkManager::folderHeldAsDeletedIsRestored()
{
    m_fx.model->addMountpoint(kUser, "PC1", "Old", true);
    const Mountpoint old = folder(6, QStringLiteral("Old"), QStringLiteral("/home/alice/Old"));
    m_bus->send(new MountpointMessage(MountpointMessage::CreateRemote, old, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("0 0 folder 6"), 10000);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Old"), QStringLiteral("live"));
    QCOMPARE(m_bus->heard, QStringList({ "0 0 folder 6" }));
}

// Here the folder is announced in a list message, which alone makes it active, and is created on
// the service only afterwards. Creation has to work for a folder that is already active.
void tst_NetworkManager::creationOfAnActivatedFolder()
{
    const Mountpoint papers = folder(5, QStringLiteral("Papers"), QStringLiteral("/home/alice/Papers"));
    m_bus->send(new MountpointMessage(QList<Mountpoint>({ papers })));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 5"), 10000);
    m_bus->send(new MountpointMessage(MountpointMessage::CreateRemote, papers, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("0 0 folder 5"), 10000);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"));
}

// Removes a file and a folder in one batch. The local root is cut from each path, so root + "/b"
// becomes /b on the service. Removing /b takes y.txt with it, whereas removing /a/x.txt leaves its
// parent behind, which is why "D /a" is all that remains.
void tst_NetworkManager::removalsOnTheService()
{
    m_fx.model->addFile(kUser, "PC1", "Docs", "/a/x.txt", kMd5, 3);
    m_fx.model->addFile(kUser, "PC1", "Docs", "/b/y.txt", kMd5, 3);
    const Mountpoint docs = folder(3, QStringLiteral("Docs"));
    m_bus->send(new MountpointMessage(MountpointMessage::Start, docs, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 3"), 10000);

    const QString root = hfstest::localRoot();
    m_bus->send(Message::ScanManager, removals(3, { { root + "/a/x.txt", false }, { root + "/b", true } }));
    // Waits for the number of outcomes and then looks each one up with contains, so the order of
    // the two is left open.
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->count("2 "), 2, 10000);
    QVERIFY(m_bus->heard.contains(QStringLiteral("2 0 folder 3 3 %1/a/x.txt").arg(root)));
    QVERIFY(m_bus->heard.contains(QStringLiteral("2 0 folder 3 2 %1/b").arg(root)));
    QCOMPARE(m_fx.docsTree(), QStringList({ "D /a" }));
}

// Folder 9 was never started, so the manager ends the removal itself with code 22. The batch is
// then closed by a line of kind 5 with the same code and folder -1, and the service sees no
// request.
void tst_NetworkManager::removalsOfAnInactiveFolderEnd()
{
    m_bus->send(Message::ScanManager, removals(9, { { "/home/alice/Docs/x", false } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->heard.size(), 2, 10000);
    QCOMPARE(m_bus->heard, QStringList({ "2 22 folder 9 3 /home/alice/Docs/x", "5 22 folder -1" }));
    QCOMPARE(m_fx.service.requestCount(), 0);
}

// While the account is locked for writing, a removal ends with the lock's own code and sends
// nothing. Once the account is unlocked the same removal succeeds, so the lock must leave no trace
// in the manager.
void tst_NetworkManager::nothingIsRemovedWhileWriteLocked()
{
    const Mountpoint docs = folder(3, QStringLiteral("Docs"));
    m_bus->send(new MountpointMessage(MountpointMessage::Start, docs, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 3"), 10000);
    // The lock has to be sent ahead of the removal, because the request count stays at 0 only if
    // the manager knows of the lock first.
    m_bus->send(Message::ExceptionManager,
        new ExceptionManagerMessage(
            ExceptionManagerMessage::AccountLocked, Error(Error::WritePaymentLock, "pay")));
    m_bus->send(Message::ScanManager, removals(3, { { "/home/alice/Docs/x", false } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->count("2 "), 1, 10000);
    QCOMPARE(m_bus->heard.last(),
        QStringLiteral("2 %1 folder 3 3 /home/alice/Docs/x").arg(int(Error::WritePaymentLock)));
    QCOMPARE(m_fx.service.requestCount(), 0);

    m_bus->send(Message::ExceptionManager,
        new ExceptionManagerMessage(ExceptionManagerMessage::AccountUnlocked, Error()));
    m_fx.model->addFile(kUser, "PC1", "Docs", "/x", kMd5, 3);
    m_bus->send(Message::ScanManager, removals(3, { { "/home/alice/Docs/x", false } }));
    // Counts "2 0 " and not "2 ", because the refused removal from the locked phase is still in
    // heard.
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->count("2 0 "), 1, 10000);
}

void tst_NetworkManager::deactivationEndsEveryRequestOfTheFolder()
{
    // Requests to this route are never answered, so those sent stay open and hold their places
    // until the folder is stopped.
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs/*", FakeReply::stalled());
    const Mountpoint docs = folder(3, QStringLiteral("Docs"));
    m_bus->send(new MountpointMessage(MountpointMessage::Start, docs, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 3"), 10000);

    QList<QPair<QString, bool>> paths;
    for (int i = 0; i < 8; ++i)
        paths.append({ QStringLiteral("/home/alice/Docs/f%1").arg(i), false });
    m_bus->send(Message::ScanManager, removals(3, paths));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.service.requestCount(), NetworkManagerWorker::MaxRunning, 10000);
    // Time for a seventh request to show up if the limit were not kept; the count must still be
    // MaxRunning afterwards.
    QTest::qWait(200);
    QCOMPARE(m_fx.service.requestCount(), NetworkManagerWorker::MaxRunning);

    // The six running and the two waiting removals all end, and nothing of the
    // folder is reported after it became unavailable.
    m_bus->send(new MountpointMessage(MountpointMessage::Stop, docs, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("13 0 folder 3"), 10000);
    // Compared without a further wait: the 6 + 2 = 8 cancellations must already have been heard
    // when the line of kind 13 arrives.
    QCOMPARE(m_bus->count(QStringLiteral("2 %1 ").arg(int(Error::Cancelled))), 8);
    QCOMPARE(m_bus->heard.last(), QStringLiteral("13 0 folder 3"));
    QCOMPARE(m_bus->count("5 "), 0);
    QTest::qWait(200);
    QCOMPARE(m_bus->heard.last(), QStringLiteral("13 0 folder 3"));
}

// Status and body are what the service answers, code is the error the removal must end with. The
// body matters in the 400 rows: an error document gives HfsError, while text that is no such
// document falls back to UnkownError. For status 480 the cause named in the body is the payment
// lock expected as the code. Status 404 counts as success.
void tst_NetworkManager::failedRemovalsReachTheCaller_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    const QByteArray serviceError
        = "<?xml version=\"1.0\"?><error><code>5</code><message>m</message></error>";
    QTest::newRow("gone already") << 404 << QByteArray() << int(Error::NoError);
    QTest::newRow("token refused") << 401 << QByteArray() << int(Error::AuthenticationError);
    QTest::newRow("conflict") << 409 << QByteArray() << int(Error::UnkownError);
    QTest::newRow("storage full") << 507 << QByteArray() << int(Error::CapacityError);
    QTest::newRow("write lock") << 480 << QByteArray("<error><cause>PAYMENT_LOCK</cause></error>")
                                << int(Error::WritePaymentLock);
    QTest::newRow("service error") << 400 << serviceError << int(Error::HfsError);
    QTest::newRow("service error without a code") << 400 << QByteArray("oops") << int(Error::UnkownError);
}

// Whatever the service answers, the removal ends with one outcome that names
// the service's refusal (an entry the service no longer holds is removed), and
// a failure ends the batch with the same code.
void tst_NetworkManager::failedRemovalsReachTheCaller()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs/*", FakeReply::withStatus(status, body));
    const Mountpoint docs = folder(3, QStringLiteral("Docs"));
    m_bus->send(new MountpointMessage(MountpointMessage::Start, docs, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains("12 0 folder 3"), 10000);
    m_bus->send(Message::ScanManager, removals(3, { { "/home/alice/Docs/x", false } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->count("2 "), 1, 30000);
    // On a mismatch the failure text prints all heard lines, which shows the code that really came
    // back.
    QVERIFY2(m_bus->heard.contains(QStringLiteral("2 %1 folder 3 3 /home/alice/Docs/x").arg(code)),
        qPrintable(m_bus->heard.join(QLatin1String(", "))));
    // The closing line may follow the removal's own line after a delay, so it is waited for. On
    // success its absence is checked at once.
    if (code != int(Error::NoError))
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->heard.contains(QStringLiteral("5 %1 folder -1").arg(code)), 10000);
    else
        QCOMPARE(m_bus->count("5 "), 0);
}

QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_networkmanager.moc"

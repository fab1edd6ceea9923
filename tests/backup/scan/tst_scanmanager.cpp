#include "folders/mountpoint.h"
#include "folders/mountpointmessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "scan/scanmanager.h"
#include "scan/scanmanagerworker.h"
#include "scanfakes.h"
#include "temptree.h"

#include <QtTest>

#include <atomic>

namespace {

struct Seen
{
    int kind;
    int mountpoint;
    int scanType;
    int findings;
};

// Another manager on the bus: publishes what the test gives it and keeps
// what the scan manager published.
class Node : public PublishSubscribe
{
public:
    QList<Seen> seen;

    void send(MessageContent *content, Message::Type type = Message::MountpointMessage)
    {
        delete publish(new Message(type, content));
    }
    bool saw(int kind, int mountpoint) const
    {
        for (const Seen &s : seen) {
            if (s.kind == kind && s.mountpoint == mountpoint)
                return true;
        }
        return false;
    }

protected:
    void handleMessages() override
    {
        while (Message *message = takeMessage()) {
            if (message->type != Message::ScanManager)
                continue;
            const auto *scan = static_cast<const ScanManagerMessage *>(message->content);
            seen.append({ scan->kind, scan->mountpoint, scan->scanType,
                scan->findings ? scan->findings->size() : 0 });
        }
    }
};

Mountpoint folder(const TempTree &tree, const QString &name, int id, int type = Mountpoint::BackupFolder)
{
    Mountpoint mp(name, tree.path(name), type);
    mp.id = id;
    mp.device = QStringLiteral("Laptop");
    return mp;
}

} // namespace

class tst_ScanManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void syncFolderIsAnsweredWithoutScanning();
    void startListLoadsBackupFolders();
    void excludesOfOneFolderStayThere();
    void messageValidity();

private:
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<ScanManager> m_manager;
    std::unique_ptr<Node> m_node;
    std::atomic<RecordingUploader *> m_uploader { nullptr };
};

void tst_ScanManager::init()
{
    m_tree = std::make_unique<TempTree>();
    m_tree->mkdir(QStringLiteral("db"));
    ScanWorkerOptions options;
    options.watchDelayMs = 0;
    auto *worker = new ScanManagerWorker(
        false, m_tree->path(QStringLiteral("db/sm.db")),
        [this] {
            auto made = std::make_unique<RecordingUploader>();
            m_uploader = made.get();
            return made;
        },
        [] { return std::make_unique<FakeWatcher>(); }, options);
    worker->setTickInterval(20);
    m_manager = std::make_unique<ScanManager>(worker);
    m_node = std::make_unique<Node>();
    m_node->subscribe(m_manager.get());
    m_manager->subscribe(m_node.get());
    m_manager->start();
}

void tst_ScanManager::cleanup()
{
    m_manager->stop(1);
    m_manager.reset();
    m_node.reset();
    m_tree.reset();
}

void tst_ScanManager::syncFolderIsAnsweredWithoutScanning()
{
    m_tree->write(QStringLiteral("Sync/file.txt"), "s");
    const Mountpoint sync = folder(*m_tree, QStringLiteral("Sync"), 9, Mountpoint::SyncFolder);
    m_node->send(new MountpointMessage(MountpointMessage::Start, sync, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Available, 9), 5000);
    QCOMPARE(m_manager->syncFolderId(), 9);
    m_node->send(new MountpointMessage(MountpointMessage::Stop, sync, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Unavailable, 9), 5000);
    // A backup folder started after it is scanned; the sync folder never was.
    m_node->send(
        new MountpointMessage(MountpointMessage::Start, folder(*m_tree, QStringLiteral("Sync"), 3), false));
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Done, 3), 10000);
    QVERIFY(!m_node->saw(ScanManagerMessage::Scanning, 9));
}

void tst_ScanManager::startListLoadsBackupFolders()
{
    m_tree->write(QStringLiteral("Docs/a.txt"), "a");
    m_tree->mkdir(QStringLiteral("Docs/empty"));
    m_node->send(new MountpointMessage(QList<Mountpoint> {
        folder(*m_tree, QStringLiteral("Docs"), 1), folder(*m_tree, QStringLiteral("Sync"), 9, 1) }));
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Available, 9), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Done, 1), 10000);
    QVERIFY(m_node->saw(ScanManagerMessage::Available, 1));
    QVERIFY(m_node->saw(ScanManagerMessage::Scanning, 1));
    QVERIFY(m_node->saw(ScanManagerMessage::MountpointStatus, 1));
    // The new folder goes to the server operations; the file to the uploader, not the bus.
    int findings = 0;
    for (const Seen &s : qAsConst(m_node->seen)) {
        QVERIFY(s.kind != ScanManagerMessage::Found || s.findings > 0);
        if (s.kind == ScanManagerMessage::Found)
            findings += s.findings;
        if (s.kind == ScanManagerMessage::Done)
            QCOMPARE(s.scanType, int(ScanManagerWorker::FullScan));
    }
    QCOMPARE(findings, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load()->pending(), 1, 5000);
}

void tst_ScanManager::excludesOfOneFolderStayThere()
{
    m_tree->write(QStringLiteral("Docs/keep.txt"), "k");
    m_tree->write(QStringLiteral("Docs/raw.bak"), "r");
    m_tree->write(QStringLiteral("Other/raw.bak"), "r");
    m_node->send(
        new MountpointMessage(MountpointMessage::ExcludesAdded, 1, { QStringLiteral("*.bak") }, false));
    m_node->send(new MountpointMessage(QList<Mountpoint> {
        folder(*m_tree, QStringLiteral("Docs"), 1), folder(*m_tree, QStringLiteral("Other"), 2) }));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_node->saw(ScanManagerMessage::Done, 1) && m_node->saw(ScanManagerMessage::Done, 2), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load()->pending(), 2, 5000);
    QStringList paths;
    for (const ScanUploadRequest &r : m_uploader.load()->peek())
        paths << r.path.mid(m_tree->root().size());
    paths.sort();
    QCOMPARE(paths, QStringList({ "/Docs/keep.txt", "/Other/raw.bak" }));
}

void tst_ScanManager::messageValidity()
{
    QVERIFY(!ScanManagerMessage().isValid());
    for (int kind : { 1, 2, 3, 5, 6, 8, 11, 12, 13, 15 })
        QVERIFY(ScanManagerMessage(kind, 1).isValid());
}

QTEST_GUILESS_MAIN(tst_ScanManager)
#include "tst_scanmanager.moc"

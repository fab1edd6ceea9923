/*
 * Runs a scan manager against a temporary folder tree and checks what it publishes, what it hands
 * to the uploader and what it stores in its SQLite file. A test node on the bus sends mountpoint,
 * rescan and server-result messages and keeps a record of each scan manager message that comes
 * back. Answers arrive later than the request, so tests poll that record, the recording uploader
 * or the database with timeouts. Each test gets a new tree, manager and node, wired together
 * before the manager starts.
 */
#include "folders/mountpoint.h"
#include "folders/mountpointmessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "scan/scanmanager.h"
#include "scan/scanmanagerworker.h"
#include "scan/scanworkrequest.h"
#include "scanfakes.h"
#include "serverops/networkmanagermessage.h"
#include "temptree.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>

namespace {

// A copy of the parts of one scan manager message that tests look at, so an entry stays usable
// after the message is gone. With no finding list or an empty one, findings is 0 and first stays
// default-built.
struct Seen
{
    int kind;
    int mountpoint;
    int scanType;
    int findings;
    ScanManagerMessage::ScanFinding first;
};

// What a higher subsystem's payload asks of the scan engine.
class WorkRequest : public MessageContent, public ScanWorkRequest
{
public:
    bool isValid() const override { return true; }
    QHash<int, QSet<int>> foldersToRescan() const override { return rescan; }
    QString pathToQuery() const override { return query; }

    // Keyed by mountpoint id, with the ids of the folders to scan again as the value. Tests fill
    // either this or query and leave the other empty.
    QHash<int, QSet<int>> rescan;
    QString query;
};

// Another manager on the bus: publishes what the test gives it and keeps
// what the scan manager published.
class Node : public PublishSubscribe
{
public:
    QList<Seen> seen;

    void send(MessageContent *content, Message::Type type = Message::MountpointMessage)
    {
        // The new message takes the content along, and whatever publish hands back is deleted
        // here. A null return is harmless to delete.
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
            // This check must come before the cast below: only a message of this type is known to
            // carry a ScanManagerMessage.
            if (message->type != Message::ScanManager)
                continue;
            const auto *scan = static_cast<const ScanManagerMessage *>(message->content);
            Seen entry { scan->kind, scan->mountpoint, scan->scanType,
                scan->findings ? scan->findings->size() : 0, {} };
            // The list holds pointers, so the first finding is copied by value. Later findings of
            // the same message are only counted.
            if (entry.findings > 0)
                entry.first = *scan->findings->first();
            seen.append(entry);
        }
    }
};

// Builds the mountpoint without touching the disk, so a test must create the folder itself if it
// is to be scanned. The same name can be used under two ids, as the sync folder test does with 9
// and 3.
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
    void removalOnTheServiceIsRecorded();
    void messageValidity();

private:
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<ScanManager> m_manager;
    std::unique_ptr<Node> m_node;
    // Null at the start of each test and set through the reference given to makeTestScanManager,
    // so a test that reads it early has to allow for null.
    std::atomic<RecordingUploader *> m_uploader { nullptr };
};

void tst_ScanManager::init()
{
    m_uploader = nullptr;
    m_tree = std::make_unique<TempTree>();
    m_tree->mkdir(QStringLiteral("db"));
    m_manager = makeTestScanManager(m_tree->path(QStringLiteral("db/sm.db")), m_uploader);
    m_node = std::make_unique<Node>();
    // Both directions are needed, since the node sends requests and also reads the answers.
    // Subscribing before start means that no early message is missed.
    m_node->subscribe(m_manager.get());
    m_manager->subscribe(m_node.get());
    m_manager->start();
}

void tst_ScanManager::cleanup()
{
    // The order matters: the manager is stopped and destroyed while its subscriber still exists,
    // and the tree goes last because the database file lies inside it.
    m_manager->stop(1);
    m_manager.reset();
    m_uploader = nullptr;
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
    // Done for folder 3 gives the negative check below a fixed point. Without such a later event,
    // a missing Scanning message for 9 could just mean that it had not arrived yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Done, 3), 10000);
    QVERIFY(!m_node->saw(ScanManagerMessage::Scanning, 9));
}

void tst_ScanManager::startListLoadsBackupFolders()
{
    m_tree->write(QStringLiteral("Docs/a.txt"), "a");
    m_tree->mkdir(QStringLiteral("Docs/empty"));
    // Sync is never created on disk in this test, yet it must still be reported as available. Docs
    // holds one file and one empty subfolder, which gives one item for each of the two outlets
    // checked below.
    m_node->send(new MountpointMessage(QList<Mountpoint> {
        folder(*m_tree, QStringLiteral("Docs"), 1), folder(*m_tree, QStringLiteral("Sync"), 9, 1) }));
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Available, 9), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::Done, 1), 10000);
    QVERIFY(m_node->saw(ScanManagerMessage::Available, 1));
    QVERIFY(m_node->saw(ScanManagerMessage::Scanning, 1));
    QVERIFY(m_node->saw(ScanManagerMessage::MountpointStatus, 1));
    // The new folder goes to the server operations; the file to the uploader, not the bus.
    int findings = 0;
    // A Found message must never be empty. Summing over all of them gives 1, for Docs/empty,
    // however the findings are split into messages; a.txt would make it 2 if it were published as
    // well.
    for (const Seen &s : qAsConst(m_node->seen)) {
        QVERIFY(s.kind != ScanManagerMessage::Found || s.findings > 0);
        if (s.kind == ScanManagerMessage::Found)
            findings += s.findings;
        if (s.kind == ScanManagerMessage::Done)
            QCOMPARE(s.scanType, int(ScanManagerWorker::FullScan));
    }
    QCOMPARE(findings, 1);
    // Polled because the uploader is not reached over the bus, so seeing Done does not prove that
    // the request is already there.
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load()->pending(), 1, 5000);
}

void tst_ScanManager::excludesOfOneFolderStayThere()
{
    m_tree->write(QStringLiteral("Docs/keep.txt"), "k");
    m_tree->write(QStringLiteral("Docs/raw.bak"), "r");
    m_tree->write(QStringLiteral("Other/raw.bak"), "r");
    // The pattern for folder 1 is sent before that folder is announced, so it has to be kept until
    // the start list arrives. Of the three files only Docs/raw.bak matches in folder 1, which
    // leaves two uploads.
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
    // The two folders may be scanned in either order, so the paths are sorted before comparing.
    // Cutting off the root leaves the leading slash.
    paths.sort();
    QCOMPARE(paths, QStringList({ "/Docs/keep.txt", "/Other/raw.bak" }));
}

// Follows one file through its whole life: uploaded, recorded as persisted, deleted on disk, found
// as removed by a rescan, and dropped from the database once the server confirms the removal.
void tst_ScanManager::removalOnTheServiceIsRecorded()
{
    m_tree->write(QStringLiteral("Docs/a.txt"), "a");
    m_tree->write(QStringLiteral("Docs/b.txt"), "b");
    m_node->send(
        new MountpointMessage(MountpointMessage::Start, folder(*m_tree, QStringLiteral("Docs"), 1), false));
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load() ? m_uploader.load()->pending() : 0, 2, 10000);
    const auto requests = m_uploader.load()->takeRequests();
    // Plays the server's part by answering each request under its own key. This has to happen
    // before b.txt is deleted, because the modification time is read from disk.
    for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
        ScanUploadResult result;
        result.upload = it.key();
        result.size = 1;
        result.modified = uint(QFileInfo(it->path).lastModified().toSecsSinceEpoch());
        result.created = result.modified;
        emit m_uploader.load()->finished(result);
    }
    QVERIFY(QFile::remove(m_tree->path(QStringLiteral("Docs/b.txt"))));

    // A separate named connection lets the test read the manager's database without using the
    // manager's own connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(m_tree->path(QStringLiteral("db/sm.db")));
    QVERIFY(db.open());
    // Gives the first column of the first row, or an invalid QVariant if there is no row or the
    // query fails. Each call makes a new query, so polling sees the current state.
    auto value = [&db](const QString &sql) {
        QSqlQuery query(db);
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    };
    const QString bPath = m_tree->path(QStringLiteral("Docs/b.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        value(QStringLiteral("SELECT state FROM files WHERE path='%1'").arg(bPath)).toInt(),
        int(ScanManagerMessage::Persisted), 10000);

    // The upload error manager's kind of request: scan the root folder again.
    auto *rescan = new WorkRequest;
    // The row with parent -1 is the root folder, and 1 is the mountpoint it belongs to.
    rescan->rescan[1] = { value(QStringLiteral("SELECT id FROM folders WHERE parent=-1")).toInt() };
    m_node->send(rescan, Message::UploadError);
    ScanManagerMessage::ScanFinding removal;
    // The lambda runs again on each poll and copies the match into removal, whose id, parent and
    // path are needed for the server replies below.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Seen &s : qAsConst(m_node->seen)) {
                if (s.kind == ScanManagerMessage::Found && s.first.action == ScanManagerMessage::Removed) {
                    removal = s.first;
                    return true;
                }
            }
            return false;
        }(),
        10000);
    QCOMPARE(removal.path, bPath);

    // All replies name the same removed file and differ only in the sync flag and object type, so
    // only these can decide whether the row is dropped.
    auto result = [&](bool sync, int objectType) {
        auto *message = new NetworkManagerMessage(NetworkManagerMessage::EntryRemoved, Error());
        message->id = removal.id;
        message->parentId = removal.parent;
        message->path = removal.path;
        message->mountpointId = 1;
        message->sync = sync;
        message->objectType = objectType;
        return message;
    };
    // A sync removal and one of a whole backup folder are not the scan engine's.
    m_node->send(result(true, NetworkManagerMessage::File), Message::NetworkManager);
    m_node->send(result(false, NetworkManagerMessage::BackupFolder), Message::NetworkManager);
    // The path query marks a point in the message stream: once it is answered, the two replies
    // sent before it have had their turn, and the row must still be in state Removed.
    auto *query = new WorkRequest;
    query->query = bPath;
    m_node->send(query, Message::ShellManager);
    QTRY_VERIFY_WITH_TIMEOUT(m_node->saw(ScanManagerMessage::PathQueried, -1), 10000);
    QCOMPARE(value(QStringLiteral("SELECT state FROM files WHERE path='%1'").arg(bPath)).toInt(),
        int(ScanManagerMessage::Removed));
    // Differs from the previous reply only in the object type. An invalid value now means that the
    // row is gone.
    m_node->send(result(false, NetworkManagerMessage::File), Message::NetworkManager);
    QTRY_VERIFY_WITH_TIMEOUT(
        !value(QStringLiteral("SELECT state FROM files WHERE path='%1'").arg(bPath)).isValid(), 10000);
    // Qt requires that no QSqlDatabase handle to a connection is left when it is removed, so the
    // local one is replaced by an empty one first. The lambda holds db by reference and adds no
    // copy.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

void tst_ScanManager::messageValidity()
{
    // A default-built message must be refused, while each listed kind is accepted with no findings
    // attached.
    QVERIFY(!ScanManagerMessage().isValid());
    for (int kind : { 1, 2, 3, 5, 6, 8, 11, 12, 13, 15 })
        QVERIFY(ScanManagerMessage(kind, 1).isValid());
}

QTEST_GUILESS_MAIN(tst_ScanManager)
#include "tst_scanmanager.moc"

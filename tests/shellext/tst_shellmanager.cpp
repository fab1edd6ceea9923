// The shell manager on a bus with a real scan manager and its database: its
// table of folders and excludes, its answers and its commands.
#include "../backup/scan/scanfakes.h"
#include "folders/mountpoint.h"
#include "folders/mountpointmessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "scan/scanmanager.h"
#include "scan/scanmanagermessage.h"
#include "scan/scanmanagerworker.h"
#include "shellcommandcontent.h"
#include "shellmanager.h"
#include "temptree.h"

#include <QtTest>

#include <atomic>

using shellext::net::PathState;

namespace {

// The other managers of the bus: publishes folder messages, keeps the scan
// manager's reports and the shell manager's messages.
class Node : public PublishSubscribe
{
public:
    // The kind of each scan manager message in order of arrival; startFolders() counts the Done
    // ones to learn that the scans are through.
    QList<int> scanKinds;
    QStringList shellMessages; // "kind command path"

    // The message that publish() returns is deleted here, so a test passes in new content and has
    // nothing to free.
    void send(MessageContent *content) { delete publish(new Message(Message::MountpointMessage, content)); }

protected:
    void handleMessages() override
    {
        // Takes messages until the queue is empty, as one call may find several waiting. Types
        // other than the two below are dropped.
        while (Message *message = takeMessage()) {
            if (message->type == Message::ScanManager) {
                scanKinds << static_cast<const ScanManagerMessage *>(message->content)->kind;
            } else if (message->type == Message::ShellManager) {
                const auto *m = dynamic_cast<const ShellCommandContent *>(message->content);
                shellMessages << QStringLiteral("%1 %2 %3").arg(m->kind).arg(m->command).arg(m->path);
            }
        }
    }
};

} // namespace

// Joins three nodes for each test: a scan manager with its own database, the shell manager under
// test, and a Node that plays the rest of the bus. Tests send folder messages through the Node,
// put questions and commands straight to the shell manager, and read the outcome from its signals
// or from what the Node has collected.
class tst_ShellManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void tableFollowsFolderMessages();
    void syncPathsAreAskedOfTheSyncEngine();
    void unansweredQuestionsEndWithNone();
    void commands_data();
    void commands();

private:
    Mountpoint folder(const QString &name, int id, int type = Mountpoint::BackupFolder) const;
    // Starts Docs (1, "*.bak" of its own) and Other (2) with the global
    // exclude of Docs/cache, and has the scans back up Docs/a.txt only.
    void startFolders();
    // Puts one question and waits for its answer. No answer, more than one, or an answer for
    // another path gives PathState(-1), which no test expects.
    PathState ask(const QString &path, int waitMs = 10000);
    PathState askLocal(const QString &relative) { return ask(m_tree->path(relative)); }
    // Asks again until the answer is the one expected or ten seconds are up.
    PathState settlesTo(const QString &path, PathState expected);

    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<ScanManager> m_scan;
    std::unique_ptr<ShellManager> m_shell;
    std::unique_ptr<Node> m_node;
    // Filled in through the reference passed to makeTestScanManager(). It can still be null while
    // a test waits, so the waiting checks test it before each use.
    std::atomic<RecordingUploader *> m_uploader { nullptr };
};

Mountpoint tst_ShellManager::folder(const QString &name, int id, int type) const
{
    Mountpoint mp(name, m_tree->path(name), type);
    mp.id = id;
    // The same device name as init() gives the shell manager; it becomes part of the remote path,
    // as in /alice/PC/Docs.
    mp.device = QStringLiteral("PC");
    return mp;
}

void tst_ShellManager::init()
{
    m_tree = std::make_unique<TempTree>();
    m_tree->mkdir(QStringLiteral("db"));
    m_scan = makeTestScanManager(m_tree->path(QStringLiteral("db/sm.db")), m_uploader);
    m_shell = std::make_unique<ShellManager>(QStringLiteral("PC"), QStringLiteral("alice"));
    m_node = std::make_unique<Node>();
    const QList<PublishSubscribe *> nodes { m_scan.get(), m_shell.get(), m_node.get() };
    // Subscribes each node to the two others, six links in all, so folder messages reach both
    // managers and their own messages reach the Node. This is done before the start so that no
    // early message is missed.
    for (PublishSubscribe *a : nodes) {
        for (PublishSubscribe *b : nodes) {
            if (a != b)
                a->subscribe(b);
        }
    }
    m_scan->start();
    m_shell->start();
}

void tst_ShellManager::cleanup()
{
    // Both managers are stopped before either is destroyed, since each is subscribed to the other.
    m_shell->stop(0);
    m_scan->stop(1);
    m_shell.reset();
    m_scan.reset();
    // Cleared so that the next test waits for its own uploader instead of using the pointer from
    // this one.
    m_uploader = nullptr;
    m_node.reset();
    // Goes last, because the database and the files of the folders lie in it.
    m_tree.reset();
}

PathState tst_ShellManager::ask(const QString &path, int waitMs)
{
    QList<QPair<QString, PathState>> answers;
    // Connected before the question is put, as the answer may come while query() is still running.
    // The lambda holds a reference to the local list, so the connection has to be cut before the
    // function returns.
    connect(m_shell.get(), &ShellManager::pathState, this, [&answers](QString asked, PathState state) {
        answers.append({ asked, state });
    });
    m_shell->query(path);
    // Runs the event loop while waiting, so answers that arrive through it are delivered. An
    // answer already in the list ends the wait at once.
    if (!QTest::qWaitFor([&answers] { return !answers.isEmpty(); }, waitMs))
        qWarning("No answer for %s", qPrintable(path));
    disconnect(m_shell.get(), &ShellManager::pathState, this, nullptr);
    // The answer must carry the path exactly as it was asked, even where the manager cleans it for
    // its own lookup.
    if (answers.size() != 1 || answers.first().first != path)
        return PathState(-1);
    return answers.first().second;
}

PathState tst_ShellManager::settlesTo(const QString &path, PathState expected)
{
    QDeadlineTimer deadline(10000);
    // Each question waits for one second at most, so a lost answer uses up only part of the ten
    // seconds.
    PathState state = ask(path, 1000);
    while (state != expected && !deadline.hasExpired()) {
        QTest::qWait(20);
        state = ask(path, 1000);
    }
    // Returns the last state seen, so that a failed comparison in the caller shows what the answer
    // was stuck at.
    return state;
}

void tst_ShellManager::startFolders()
{
    // The files are there before the folders are announced, so the first scan finds them all.
    // Outside and DocsOld are never announced as backup folders.
    for (const char *file : { "Docs/a.txt", "Docs/b.txt", "Docs/raw.bak", "Docs/cache/t.txt", "Other/raw.bak",
             "Outside/x.txt", "DocsOld/x.txt" })
        m_tree->write(QLatin1String(file), "x");
    // The id -1 makes the exclude count for every folder, while the next message ties "*.bak" to
    // folder 1. Both go out before the folder list, so the first scans already leave those files
    // out.
    m_node->send(new MountpointMessage(
        MountpointMessage::ExcludesAdded, -1, { m_tree->path(QStringLiteral("Docs/cache")) }, false));
    m_node->send(
        new MountpointMessage(MountpointMessage::ExcludesAdded, 1, { QStringLiteral("*.bak") }, false));
    m_node->send(new MountpointMessage(
        QList<Mountpoint> { folder(QStringLiteral("Docs"), 1), folder(QStringLiteral("Other"), 2) }));
    // One Done for each of the two folders.
    QTRY_COMPARE_WITH_TIMEOUT(m_node->scanKinds.count(ScanManagerMessage::Done), 2, 10000);
    // The three are Docs/a.txt, Docs/b.txt and Other/raw.bak. Docs/raw.bak falls to the folder's
    // own pattern and Docs/cache/t.txt to the global exclude.
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load() ? m_uploader.load()->pending() : 0, 3, 10000);
    auto requests = m_uploader.load()->takeRequests();
    // Finishes the upload of a.txt alone. The iterator is moved on by hand for requests that stay,
    // because erase() already returns the next one.
    for (auto it = requests.begin(); it != requests.end();) {
        if (it->path != m_tree->path(QStringLiteral("Docs/a.txt"))) {
            ++it;
            continue;
        }
        ScanUploadResult result;
        result.upload = it.key();
        // Matches the file on disk, which holds the single character "x"; the modification time is
        // taken from the file as well.
        result.size = 1;
        result.modified = uint(QFileInfo(it->path).lastModified().toSecsSinceEpoch());
        result.created = result.modified;
        emit m_uploader.load()->finished(result);
        it = requests.erase(it);
    }
    // b.txt and Other/raw.bak go back to the uploader unfinished, which is why the table expects
    // Working for them.
    m_uploader.load()->putBack(requests);
    // Asked again until the scans have recorded the upload.
    QDeadlineTimer deadline(10000);
    while (
        ask(m_tree->path(QStringLiteral("Docs/a.txt")), 1000) != PathState::Updated && !deadline.hasExpired())
        QTest::qWait(20);
    QCOMPARE(askLocal(QStringLiteral("Docs/a.txt")), PathState::Updated);
}

void tst_ShellManager::answers_data()
{
    QTest::addColumn<QString>("path");
    // True puts the root of the tree in front of the path; false passes the path on as it stands.
    QTest::addColumn<bool>("local");
    QTest::addColumn<int>("state");

    QTest::newRow("backed up") << "Docs/a.txt" << true << int(PathState::Updated);
    QTest::newRow("still uploading") << "Docs/b.txt" << true << int(PathState::Working);
    QTest::newRow("folder's own pattern") << "Docs/raw.bak" << true << int(PathState::Excluded);
    QTest::newRow("pattern for every folder") << "Docs/cache/t.txt" << true << int(PathState::Excluded);
    // "*.bak" was added for folder 1 only, so the same file name in folder 2 is backed up and
    // still waits for its upload.
    QTest::newRow("another folder's pattern") << "Other/raw.bak" << true << int(PathState::Working);
    QTest::newRow("outside every folder") << "Outside/x.txt" << true << int(PathState::None);
    // "DocsOld" begins with "Docs" but is a folder of its own, so a plain prefix match would be
    // wrong.
    QTest::newRow("name continues a folder's") << "DocsOld/x.txt" << true << int(PathState::None);
    // The text starts with a backup folder, but the cleaned path is Outside/x.txt.
    QTest::newRow("dot-dot out of a folder") << "Docs/../Outside/x.txt" << true << int(PathState::None);
    // Passes through the excluded cache folder in the text only; the cleaned path is Docs/a.txt,
    // which is backed up.
    QTest::newRow("dot-dot back into it") << "Docs/cache/../a.txt" << true << int(PathState::Updated);
    // The name would fit a backed-up file, but without a root there is nothing to look it up
    // against.
    QTest::newRow("relative") << "Docs/a.txt" << false << int(PathState::None);
    QTest::newRow("empty") << "" << false << int(PathState::None);
}

void tst_ShellManager::answers()
{
    QFETCH(QString, path);
    QFETCH(bool, local);
    QFETCH(int, state);
    startFolders();
    // A failed check inside startFolders() returns from that function only, so the failure has to
    // be passed on here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(ask(local ? m_tree->root() + QLatin1Char('/') + path : path)), state);
}

void tst_ShellManager::tableFollowsFolderMessages()
{
    const QString b = m_tree->write(QStringLiteral("Docs/b.txt"), "b");
    const QString o = m_tree->write(QStringLiteral("Other/o.txt"), "o");
    m_node->send(new MountpointMessage(QList<Mountpoint> { folder(QStringLiteral("Docs"), 1) }));
    // Once the upload is pending, the scan knows the file. It is never finished in this test, so
    // the state stays Working whenever Docs is in the table.
    QTRY_COMPARE_WITH_TIMEOUT(m_uploader.load() ? m_uploader.load()->pending() : 0, 1, 10000);
    QCOMPARE(ask(b), PathState::Working);
    QCOMPARE(m_shell->mountpointIdForPath(b), 1);

    // A stopped folder leaves the table at once: its file has no state and belongs to no id, which
    // is reported as -1.
    m_node->send(new MountpointMessage(MountpointMessage::Stop, folder(QStringLiteral("Docs"), 1), false));
    QCOMPARE(ask(b), PathState::None);
    QCOMPARE(m_shell->mountpointIdForPath(b), -1);
    // The same folder started again brings the earlier state back, as the upload is still open.
    m_node->send(new MountpointMessage(MountpointMessage::Start, folder(QStringLiteral("Docs"), 1), false));
    QCOMPARE(ask(b), PathState::Working);

    // The exclude is asked for right after it is sent, with no settling time, so the shell manager
    // has to apply it from its own table.
    m_node->send(
        new MountpointMessage(MountpointMessage::ExcludesAdded, 1, { QStringLiteral("*.txt") }, true));
    QCOMPARE(ask(b), PathState::Excluded);
    m_node->send(
        new MountpointMessage(MountpointMessage::ExcludesRemoved, 1, { QStringLiteral("*.txt") }, false));
    // The scans answer again once they have taken the change.
    QCOMPARE(settlesTo(b, PathState::Working), PathState::Working);

    // The list at start-up is the whole table.
    m_node->send(new MountpointMessage(QList<Mountpoint> { folder(QStringLiteral("Other"), 2) }));
    // Docs was not stopped, only left out of the list, so the new list replaces the old table and
    // is not merged into it.
    QCOMPARE(ask(b), PathState::None);
    // The id is read from the table directly, so there is no need to wait for the scan of Other.
    QCOMPARE(m_shell->mountpointIdForPath(o), 2);
}

void tst_ShellManager::syncPathsAreAskedOfTheSyncEngine()
{
    const QString file = m_tree->write(QStringLiteral("Sync/f.txt"), "f");
    m_shell->set_sync_mountpoint(m_tree->path(QStringLiteral("Sync")));
    QSignalSpy asked(m_shell.get(), &ShellManager::path_query);
    QSignalSpy answered(m_shell.get(), &ShellManager::pathState);
    // The doubled slash makes another text for the same file, so the two questions can be told
    // apart in the answers.
    const QString otherForm = m_tree->path(QStringLiteral("Sync//f.txt"));
    m_shell->query(file);
    m_shell->query(otherForm);
    // One question for the path however often it is asked.
    QCOMPARE(asked.size(), 1);
    // The question carries the cleaned path, whichever form was asked.
    QCOMPARE(asked.first().first().toString(), file);
    // Nothing may be answered before the sync engine has replied.
    QCOMPARE(answered.size(), 0);

    m_shell->path_queried(file, PathState::Working);
    // One reply answers both waiting questions, in the order asked, and each gets back the path in
    // its own form.
    QCOMPARE(answered.size(), 2);
    QCOMPARE(answered.at(0).at(0).toString(), file);
    QCOMPARE(answered.at(1).at(0).toString(), otherForm);
    QCOMPARE(answered.at(1).at(1).value<PathState>(), PathState::Working);
    // A late or repeated answer is nobody's.
    m_shell->path_queried(file, PathState::Updated);
    // The first reply closed the questions, so a second one finds nobody waiting and emits
    // nothing.
    QCOMPARE(answered.size(), 2);

    // The sync folder the backup folders announce counts as well.
    m_tree->write(QStringLiteral("Sync2/g.txt"), "g");
    // Sync2 becomes a sync folder through the bus and not through set_sync_mountpoint(). The
    // question below must therefore go to the sync engine too, the second in all.
    m_node->send(new MountpointMessage(
        MountpointMessage::Start, folder(QStringLiteral("Sync2"), 9, Mountpoint::SyncFolder), false));
    m_shell->query(m_tree->path(QStringLiteral("Sync2/g.txt")));
    QCOMPARE(asked.size(), 2);
    // Each entry begins with the message kind. No message of kind 0 may have gone out on the bus
    // for a path in a sync folder.
    for (const QString &message : qAsConst(m_node->shellMessages))
        QVERIFY2(!message.startsWith(QLatin1String("0 ")), qPrintable(message));
}

void tst_ShellManager::unansweredQuestionsEndWithNone()
{
    m_shell->set_sync_mountpoint(m_tree->path(QStringLiteral("Sync")));
    // Nobody calls path_queried() here, so only the deadline can end the question. The short
    // deadline and tick keep the test quick.
    m_shell->setAnswerDeadline(100);
    m_shell->setTickInterval(20);
    QSignalSpy answered(m_shell.get(), &ShellManager::pathState);
    m_shell->query(m_tree->path(QStringLiteral("Sync/late.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 5000);
    QCOMPARE(answered.first().at(1).value<PathState>(), PathState::None);

    // Back to the default, so that the second question is still open when stop() is called and is
    // not ended by the short deadline.
    m_shell->setAnswerDeadline(ShellManager::DefaultAnswerDeadlineMs);
    m_shell->query(m_tree->path(QStringLiteral("Sync/open.txt")));
    // An open question is answered with None during stop() itself, so nobody is left waiting.
    // cleanup() calls stop() once more, so a repeated call has to be harmless.
    m_shell->stop(0);
    QCOMPARE(answered.size(), 2);
    QCOMPARE(answered.last().at(1).value<PathState>(), PathState::None);
}

void tst_ShellManager::commands_data()
{
    // Each row expects a message on the bus, a share signal or neither, and never both. Neither
    // means that the command was refused for that path.
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("published"); // "command path", ROOT for the tree
    QTest::addColumn<QString>("shared");

    // The local path is turned into user, device, folder name and the path below the folder:
    // ROOT/Docs/sub/a.txt becomes /alice/PC/Docs/sub/a.txt.
    QTest::newRow("view a backed-up file") << 1 << "ROOT/Docs/sub/a.txt"
                                           << "1 /alice/PC/Docs/sub/a.txt"
                                           << "";
    QTest::newRow("view outside") << 1 << "ROOT/Outside/x.txt"
                                  << ""
                                  << "";
    // Lies in the sync folder and in no backup folder, so there is no backed-up copy to show.
    QTest::newRow("view in sync") << 1 << "ROOT/Sync/f.txt"
                                  << ""
                                  << "";
    // Sharing depends on what the path is: a folder goes out as a bus message, while the file in
    // the next row goes out through the share_file_path signal.
    QTest::newRow("share a sync folder") << 2 << "ROOT/Sync/Shared"
                                         << "2 ROOT/Sync/Shared"
                                         << "";
    QTest::newRow("share a sync file") << 2 << "ROOT/Sync/f.txt"
                                       << ""
                                       << "ROOT/Sync/f.txt";
    // Sharing works for the sync folder only, so a file in a backup folder leads to nothing.
    QTest::newRow("share a backed-up file") << 2 << "ROOT/Docs/sub/a.txt"
                                            << ""
                                            << "";
    // The opposite of the exclude rows: a folder can be added when it lies outside the known ones,
    // and the next row shows the sync folder refusing it.
    QTest::newRow("add a folder") << 6 << "ROOT/Outside"
                                  << "6 ROOT/Outside"
                                  << "";
    QTest::newRow("add in sync") << 6 << "ROOT/Sync/Shared"
                                 << ""
                                 << "";
    // The trailing slash is dropped, so the published path equals the folder's own path.
    QTest::newRow("remove a folder") << 5 << "ROOT/Docs/"
                                     << "5 ROOT/Docs"
                                     << "";
    QTest::newRow("exclude") << 8 << "ROOT/Docs/sub"
                             << "8 ROOT/Docs/sub"
                             << "";
    QTest::newRow("unexclude") << 9 << "ROOT/Docs/sub"
                               << "9 ROOT/Docs/sub"
                               << "";
    // Excludes belong to a backup folder, so a path outside all of them is refused, as is one in
    // the sync folder below.
    QTest::newRow("exclude outside") << 8 << "ROOT/Outside/x.txt"
                                     << ""
                                     << "";
    QTest::newRow("exclude in sync") << 8 << "ROOT/Sync/f.txt"
                                     << ""
                                     << "";
    // A number the manager does not handle is ignored, even for a path that other commands accept.
    QTest::newRow("unknown command") << 7 << "ROOT/Docs/sub/a.txt"
                                     << ""
                                     << "";
    QTest::newRow("relative path") << 6 << "Outside"
                                   << ""
                                   << "";
}

void tst_ShellManager::commands()
{
    QFETCH(int, command);
    QFETCH(QString, path);
    QFETCH(QString, published);
    QFETCH(QString, shared);
    // The files and folders really exist because sharing has to tell one from the other on disk.
    m_tree->write(QStringLiteral("Docs/sub/a.txt"), "a");
    m_tree->write(QStringLiteral("Sync/f.txt"), "f");
    m_tree->mkdir(QStringLiteral("Sync/Shared"));
    m_tree->mkdir(QStringLiteral("Outside"));
    m_shell->set_sync_mountpoint(m_tree->path(QStringLiteral("Sync")));
    // Docs becomes a backup folder with the id 1. No scan result is awaited, since the commands
    // depend on the folder table alone.
    m_node->send(new MountpointMessage(MountpointMessage::Start, folder(QStringLiteral("Docs"), 1), false));
    QSignalSpy shares(m_shell.get(), &ShellManager::share_file_path);

    // Takes the text by value because replace() changes it in place. A path without ROOT, as in
    // the relative row, passes through unchanged.
    const auto local = [this](QString text) { return text.replace(QLatin1String("ROOT"), m_tree->root()); };
    m_shell->command(command, local(path));
    QStringList commands;
    for (const QString &message : qAsConst(m_node->shellMessages)) {
        // Commands are the messages of kind 2. Cutting the first two characters turns "2 6 /x"
        // into "6 /x", the form of the published column.
        if (message.startsWith(QLatin1String("2 ")))
            commands << message.mid(2);
    }
    // Compares the whole list, so a command published twice, or one that should have been refused,
    // fails the row.
    QCOMPARE(commands, published.isEmpty() ? QStringList() : QStringList { local(published) });
    // The count is checked before the path is read, so first() is not called on an empty spy.
    QCOMPARE(shares.size(), shared.isEmpty() ? 0 : 1);
    if (!shared.isEmpty())
        QCOMPARE(shares.first().first().toString(), local(shared));
}

QTEST_GUILESS_MAIN(tst_ShellManager)
#include "tst_shellmanager.moc"

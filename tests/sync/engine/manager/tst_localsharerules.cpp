/*
 * Runs folder events through LocalShareRules against a registry kept in memory and checks three
 * results: whether the event was taken, what the registry was asked to do, and what reached the
 * queue. Each row starts with a fresh session, queue and registry, then share() registers one
 * share at "team" and writes its marker where the row wants it. apply() builds the rules and hands
 * them a single event. The fake registry logs calls in order, so a row can tell a delete that is
 * held from one that is ignored.
 */
#include "manager/localsharerules.h"
#include "scriptedevents.h"

#include "eventapi/sharedfolders.h"
#include "sessionfixture.h"

#include <QtTest>

using HSync::LocalShareRules;
using HSync::SharedFolder;

namespace {

// The registry in memory, by local path; the calls that change something
// are recorded.
class FakeSharedFolders : public HSync::SharedFolders
{
public:
    bool loadShares() override { return true; }
    bool addSharedFolder(const SharedFolder &share) override { return keep(share); }
    bool updateSharedFolder(const SharedFolder &share) override { return keep(share); }
    bool clearShare(const SharedFolder &share) override
    {
        // Logged before the lookup, so a clear of an unknown path still shows in calls; only the
        // return value tells whether a share was removed.
        calls << QStringLiteral("clear ") + share.localPath();
        return shares.remove(share.localPath()) > 0;
    }
    bool removeRemoteShare(const QString &) override { return false; }
    void clearSharedFolderMarkers(const QString &folder) override
    {
        calls << QStringLiteral("unmark ") + folder;
    }
    bool isSharedFolder(const QString &path) const override { return shares.contains(path); }
    SharedFolder shareInfo(const QString &path) const override { return shares.value(path); }
    SharedFolder shareById(const QString &shareId) const override
    {
        for (const SharedFolder &share : shares)
            if (share.shareId() == shareId)
                return share;
        return SharedFolder();
    }
    QPair<QString, QString> sharePaths(const QString &) const override { return {}; }
    QPair<QString, QString> shareForPath(const QString &) const override { return {}; }
    bool findShareAroundPath(const QString &, QString *) const override { return false; }
    // Appends to the caller's list and reports whether that list holds anything. The added slash
    // keeps a neighbour out: below "/r/te" the share "/r/team" is not found, below "/r" it is.
    bool sharedFoldersBelow(const QString &path, QStringList *paths) const override
    {
        for (const QString &local : shares.keys())
            if (local.startsWith(path + QLatin1Char('/')))
                paths->append(local);
        return !paths->isEmpty();
    }
    bool childOfDeletedShare(const QString &) const override { return false; }
    // Recognises a moved share by id, not by name: the marker in the folder at its new path is
    // compared with each registered share. oldPath is written only on a match, and a miss leaves
    // no entry in calls.
    bool beginMove(const QString &path, QString *oldPath) override
    {
        for (const SharedFolder &share : shares) {
            if (SharedFolder::fromMarkerFile(path).shareId() == share.shareId()) {
                *oldPath = share.localPath();
                calls << QStringLiteral("moving ") + *oldPath;
                return true;
            }
        }
        return false;
    }
    void sharedFolderDeleted(std::shared_ptr<Event> event) override
    {
        calls << QStringLiteral("held delete ") + event->path;
    }
    void sharedParentDeleted(std::shared_ptr<Event> event, const QStringList &below) override
    {
        calls << QStringLiteral("held parent delete %1 [%2]").arg(event->path, below.join(','));
    }
    void sharedChildDeleted(const QString &) override { }
    bool parentMarkedForDeletion(const QString &, QString *) const override { return false; }
    void clearPendingDelete(const QString &) override { }
    void restartClock() override { }

    QHash<QString, SharedFolder> shares;
    QStringList calls;

private:
    // Adding and updating come to the same here, since insert replaces the entry with the same
    // local path. Neither leaves a line in calls.
    bool keep(const SharedFolder &share)
    {
        shares.insert(share.localPath(), share);
        return true;
    }
};

} // namespace

class tst_LocalShareRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sharedDeletesAreHeld_data();
    void sharedDeletesAreHeld();
    void markedFolders_data();
    void markedFolders();

private:
    QString local(const QString &relative) const { return m_session->local(relative); }
    // A share registered at "team", its marker written into each folder given.
    void share(const QStringList &markedFolders);
    // The event of a folder at a relative path; empty for the root.
    bool apply(int type, const QString &relative);

    std::shared_ptr<ScriptedFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<ScriptedQueue> m_queue;
    FakeSharedFolders m_shares;
};

// The factory must be in place before the session and the queue are built, and the queue keeps
// working with a raw pointer to it. m_shares belongs to the test object, which outlives a row, so
// its contents are emptied by hand.
void tst_LocalShareRules::init()
{
    m_factory = std::make_shared<ScriptedFactory>();
    HSync::SyncEventFactory::install(m_factory);
    m_session = std::make_unique<SessionFixture>();
    QVERIFY(m_session->loaded && m_session->rooted);
    m_queue = std::make_unique<ScriptedQueue>(m_factory.get());
    m_shares.shares.clear();
    m_shares.calls.clear();
}

// Takes things down in reverse: the queue first, because it was given a plain pointer to the
// factory, then the session, and the installed factory last.
void tst_LocalShareRules::cleanup()
{
    m_queue.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
}

void tst_LocalShareRules::share(const QStringList &markedFolders)
{
    // The share is registered whatever the list holds. With an empty list neither the folder nor a
    // marker exists on the disk, and the registry alone knows of the share.
    const SharedFolder team(QStringLiteral("s-1"), local(QStringLiteral("team")), m_session->remote("team"),
        QStringLiteral("u"), QStringList());
    m_shares.shares.insert(team.localPath(), team);
    for (const QString &folder : markedFolders) {
        QVERIFY(m_session->mkdir(folder));
        // The file object ends with each pass of the loop, which closes it and flushes the marker,
        // so the rules read it complete.
        QFile marker(SharedFolder::markerPath(local(folder)));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write(team.toByteArray());
    }
}

bool tst_LocalShareRules::apply(int type, const QString &relative)
{
    const QString path = relative.isEmpty() ? m_session->root() : local(relative);
    // The rules are built anew for each event, so a result can depend only on the session, the
    // queue, the registry and the disk.
    return LocalShareRules(*m_session->context, *m_queue, m_shares).apply(make_event(type, path, true));
}

void tst_LocalShareRules::sharedDeletesAreHeld_data()
{
    QTest::addColumn<QString>("deleted"); // relative; empty for the root
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("call");
    QTest::newRow("the share") << "team" << true << "held delete %1/team";
    // The root is not shared itself, but "team" lies below it, so the delete is held together with
    // the list of shares it would take along.
    QTest::newRow("a folder above it") << "" << true << "held parent delete %1 [%1/team]";
    QTest::newRow("another folder") << "other" << false << "";
}

void tst_LocalShareRules::sharedDeletesAreHeld()
{
    QFETCH(QString, deleted);
    QFETCH(bool, taken);
    QFETCH(QString, call);
    share({});
    // The deleted folder was never created, so the rules have to recognise it from the registry,
    // as with a real delete, where the folder is gone by the time the event comes.
    QCOMPARE(apply(Event::Deleted, deleted), taken);
    // arg() fills every %1 at once: with the root "/r" the parent row becomes "held parent delete
    // /r [/r/team]". An empty expectation means no call at all, not one empty call.
    QCOMPARE(m_shares.calls, call.isEmpty() ? QStringList() : QStringList { call.arg(m_session->root()) });
    // A taken delete is handed to the registry and an untaken one is left to the caller, so in
    // neither case do the rules queue anything.
    QVERIFY(m_queue->added.isEmpty());
}

void tst_LocalShareRules::markedFolders_data()
{
    QTest::addColumn<QStringList>("marked"); // folders holding the share's marker
    QTest::addColumn<bool>("recordedGone"); // the registered folder removed from the disk
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("queued"); // relative paths

    QTest::newRow("the share where it is recorded")
        << QStringList { "team" } << false << "team" << true << QStringList() << QStringList();
    // The recorded folder still exists, so the second marker means a copy: it loses the marker and
    // the event is left to be handled as that of an ordinary folder.
    QTest::newRow("a copy beside it") << QStringList { "team", "copy" } << false << "copy" << false
                                      << QStringList { "unmark %1/copy" } << QStringList();
    // Same marker, but the recorded folder is gone, which turns the find into a move: the registry
    // is told first and one move of the folder is queued.
    QTest::newRow("moved away") << QStringList { "moved" } << true << "moved" << true
                                << QStringList { "moving %1/team" } << QStringList { "move team moved dir" };
    // The event names "copy/inner", yet the marker is removed from "copy": the search goes up
    // through the parents of the added folder.
    QTest::newRow("a folder inside a copy") << QStringList { "team", "copy" } << false << "copy/inner"
                                            << false << QStringList { "unmark %1/copy" } << QStringList();
    QTest::newRow("a folder inside the share")
        << QStringList { "team" } << false << "team/inner" << false << QStringList() << QStringList();
}

void tst_LocalShareRules::markedFolders()
{
    QFETCH(QStringList, marked);
    QFETCH(bool, recordedGone);
    QFETCH(QString, added);
    QFETCH(bool, taken);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, queued);
    share(marked);
    // mkdir has to succeed for a folder that is already there: in the first row "team" is made by
    // share(), here, and once more as the added folder.
    if (!recordedGone)
        QVERIFY(m_session->mkdir(QStringLiteral("team")));
    QVERIFY(m_session->mkdir(added));

    QCOMPARE(apply(Event::Added, added), taken);
    for (QString &call : calls)
        call = call.arg(m_session->root());
    QCOMPARE(m_shares.calls, calls);
    QStringList relative = m_queue->added;
    // Strips the root wherever it occurs in an entry, so "move /r/team /r/moved dir" compares as
    // "move team moved dir".
    relative.replaceInStrings(m_session->root() + QLatin1Char('/'), QString());
    QCOMPARE(relative, queued);
}

QTEST_GUILESS_MAIN(tst_LocalShareRules)
#include "tst_localsharerules.moc"

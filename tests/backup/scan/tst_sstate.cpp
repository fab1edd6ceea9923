/*
 * Checks how SState tracks busy files and folders and decides which actions fall due once they go
 * idle. Each test builds its own SState, marks files or folders active, ends that activity and
 * reads the outcome through the take calls. Activity of a file spreads from its folder to the
 * ancestors, so the parent links set by registerFolder must exist first. Taking hands over the
 * ready actions and empties the store, which is why a test that checks several folders keeps the
 * result in a local.
 */
#include "scan/scanmanagermessage.h"
#include "scan/sstate.h"

#include <QtTest>

namespace {

using Hash = QHash<int, int>;
// Plain ints, because QCOMPARE needs both sides to have the same type and the action hashes hold
// int values.
constexpr int Removed = ScanManagerMessage::Removed;
constexpr int Persisted = ScanManagerMessage::Persisted;
constexpr int PersistedError = ScanManagerMessage::PersistedError;

// root 1 (parent -1) > folder 2 > folder 3; folder 4 under root.
void registerTree(SState &state)
{
    // A failed QVERIFY returns only from this helper, so the calling test would run on with a
    // partial tree, though already marked as failed.
    QVERIFY(state.registerFolder(1, -1));
    QVERIFY(state.registerFolder(2, 1));
    QVERIFY(state.registerFolder(3, 2));
    QVERIFY(state.registerFolder(4, 1));
}

} // namespace

class tst_SState : public QObject
{
    Q_OBJECT

private slots:
    void fileActivatesAncestors();
    void folderWaitsForActiveSubfolders();
    void folderActivatedByItselfEndsOnlyByClear();
    void failedFileTurnsFolderToError();
    void retriedFileClearsFailure();
    void fileActions();
    void queuedRemovalOfParentSurvives();
    void clearKeepsFilesInFlight();
    void describe();
};

void tst_SState::fileActivatesAncestors()
{
    SState state;
    registerTree(state);
    // Folder 2 is already registered under 1. The refused call must leave that link alone, or the
    // walk 3, 2, 1, -1 below would break.
    QVERIFY(!state.registerFolder(2, 7));
    QVERIFY(state.addActiveFile(10, 3));
    // A duplicate add is refused and not counted, so a single fileDone is enough to end file 10.
    QVERIFY(!state.addActiveFile(10, 3));
    QVERIFY(state.isFileActive(10));
    for (int folder : { 3, 2, 1, -1 })
        QVERIFY2(state.isFolderActive(folder), qPrintable(QString::number(folder)));
    QVERIFY(!state.isFolderActive(4));

    QVERIFY(state.fileDone(10, false));
    QVERIFY(!state.fileDone(10, false));
    QVERIFY(!state.isFolderActive(1));
    // Every folder up to the synthetic parent of the roots completes.
    QCOMPARE(state.takeReadyFolderActions(),
        Hash({ { 3, Persisted }, { 2, Persisted }, { 1, Persisted }, { -1, Persisted } }));
    QVERIFY(!state.hasReadyFolderActions());
}

void tst_SState::folderWaitsForActiveSubfolders()
{
    SState state;
    registerTree(state);
    QVERIFY(state.addActiveFile(10, 2));
    QVERIFY(state.addActiveFile(11, 3));
    QVERIFY(state.fileDone(10, false));
    // Folder 2 has no active file left, but its subfolder 3 still works.
    QVERIFY(!state.takeReadyFolderActions().contains(2));
    // Ending file 11 frees folder 3 and, through it, folder 2, so both become ready in the same
    // take.
    QVERIFY(state.fileDone(11, false));
    const Hash ready = state.takeReadyFolderActions();
    QCOMPARE(ready.value(3), Persisted);
    QCOMPARE(ready.value(2), Persisted);
}

void tst_SState::folderActivatedByItselfEndsOnlyByClear()
{
    SState state;
    registerTree(state);
    QVERIFY(!state.addActiveFolder(99));
    QVERIFY(state.addActiveFolder(2));
    QVERIFY(state.addActiveFile(11, 3));
    // Folder 2 is now held twice, by its own activation and by file 11 below it. Ending the file
    // drops only the second hold, so the removal must keep waiting.
    QVERIFY(state.queueFolderAction(2, Removed));
    QVERIFY(state.fileDone(11, false));
    QVERIFY(state.isFolderActive(2));
    QVERIFY(!state.takeReadyFolderActions().contains(2));
    QVERIFY(state.clearFolder(2));
    QVERIFY(!state.clearFolder(2));
    // The queued Removed comes out instead of the Persisted that an idle folder gets by default.
    QCOMPARE(state.takeReadyFolderActions().value(2), Removed);
}

void tst_SState::failedFileTurnsFolderToError()
{
    SState state;
    registerTree(state);
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.addActiveFile(11, 3));
    // The failure comes first, so this also shows that a later success of another file does not
    // wipe it.
    QVERIFY(state.fileDone(10, true));
    QVERIFY(state.fileDone(11, false));
    QVERIFY(!state.hasNoFailedFiles(3));
    const Hash ready = state.takeReadyFolderActions();
    QCOMPARE(ready.value(3), PersistedError);
    // The error stays with the folder that directly holds the failed file; its parent still ends
    // as Persisted.
    QCOMPARE(ready.value(2), Persisted);
}

void tst_SState::retriedFileClearsFailure()
{
    SState state;
    registerTree(state);
    QVERIFY(state.addActiveFile(10, 3));
    // File 12 keeps folder 3 active while file 10 fails and is retried, so the folder's result is
    // not settled too early.
    QVERIFY(state.addActiveFile(12, 3));
    QVERIFY(state.fileDone(10, true));
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.fileDone(10, false));
    QVERIFY(state.hasNoFailedFiles(3));
    QVERIFY(state.fileDone(12, false));
    QCOMPARE(state.takeReadyFolderActions().value(3), Persisted);
}

void tst_SState::fileActions()
{
    SState state;
    registerTree(state);
    // Actions can be queued only for active items: file 10 is not yet added and folder 4 is idle,
    // so both calls return false.
    QVERIFY(!state.queueFileAction(10, Removed));
    QVERIFY(!state.queueFolderAction(4, Removed));
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.queueFileAction(10, Removed));
    QVERIFY(!state.hasReadyFileActions());
    QVERIFY(state.fileDone(10, false));
    QVERIFY(state.hasReadyFileActions());
    QCOMPARE(state.takeReadyFileActions(), Hash({ { 10, Removed } }));
    QVERIFY(!state.hasReadyFileActions());
}

void tst_SState::queuedRemovalOfParentSurvives()
{
    SState state;
    registerTree(state);
    // A queued removal of a folder is kept when its first file becomes active...
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.queueFolderAction(2, Removed));
    // ... and when activity reaches it from another subfolder.
    QVERIFY(state.registerFolder(5, 2));
    // This activates folder 2 again by way of folder 5, which must not replace the queued Removed
    // with Persisted.
    QVERIFY(state.addActiveFile(11, 5));
    QVERIFY(state.fileDone(10, false));
    QVERIFY(state.fileDone(11, false));
    QCOMPARE(state.takeReadyFolderActions().value(2), Removed);
}

void tst_SState::clearKeepsFilesInFlight()
{
    SState state;
    registerTree(state);
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.queueFileAction(10, Removed));
    state.clear();
    QVERIFY(state.isFileActive(10));
    // After clear, false does not mean that nothing happened: the call still ends file 10 and
    // releases its queued action.
    QVERIFY(!state.fileDone(10, false));
    QVERIFY(!state.isFileActive(10));
    QCOMPARE(state.takeReadyFileActions(), Hash({ { 10, Removed } }));
    QVERIFY(!state.hasReadyFolderActions());
}

void tst_SState::describe()
{
    SState state;
    QCOMPARE(state.describe(), QStringLiteral("all is quiet"));
    registerTree(state);
    QVERIFY(state.addActiveFile(10, 3));
    QVERIFY(state.addActiveFolder(4));
    const QString text = state.describe();
    QVERIFY(text.startsWith(QLatin1String("state\nActive >> children\n")));
    QVERIFY(text.contains(QLatin1String("Active >> folders")));
    // Only folder 4 was activated by itself; folders 3, 2 and 1 are active through file 10, so 4
    // directly follows this heading.
    QVERIFY(text.contains(QLatin1String("Active >> folder(alone)\n4, ")));
}

QTEST_APPLESS_MAIN(tst_SState)
#include "tst_sstate.moc"

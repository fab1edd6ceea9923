/*
 * Tests the process-wide index of selected files and folders through its static calls and the
 * StateChanged signal of its one instance. Entries outlive a test function, so cleanup() empties
 * the tree below /u, where every path used here lies. A QSignalSpy counts the announcements, and
 * the state they carry, or the one read from the instance, is compared with the expected lists.
 */
#include "selective/selectiveindex.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::SelectiveFilterState;
using HSync::SelectiveIndex;

class tst_SelectiveIndex : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void addsOnceAndAnnouncesTheWholeState();
    void pathsBelowAFolderAreCoveredWithoutRegardToCase();
    void clearTakesTheTreeButNotSiblings();
    void safeFromSeveralThreads();
};

void tst_SelectiveIndex::cleanup()
{
    SelectiveIndex::clear(QStringLiteral("/u"));
}

void tst_SelectiveIndex::addsOnceAndAnnouncesTheWholeState()
{
    QSignalSpy changed(SelectiveIndex::instance(), &SelectiveIndex::StateChanged);
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/a:b.txt"));
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/a:b.txt"));
    SelectiveIndex::addFolder(QStringLiteral("/u/Harvo/Sync/con"));
    // Three calls give two signals: the repeated addFile changes nothing and stays silent.
    QCOMPARE(changed.size(), 2);
    const auto state = changed.last().at(0).value<SelectiveFilterState>();
    QCOMPARE(state.files, QStringList { "/u/Harvo/Sync/a:b.txt" });
    QCOMPARE(state.folders, QStringList { "/u/Harvo/Sync/con" });
}

void tst_SelectiveIndex::pathsBelowAFolderAreCoveredWithoutRegardToCase()
{
    SelectiveIndex::addFolder(QStringLiteral("/u/Harvo/Sync/AUX"));
    QSignalSpy changed(SelectiveIndex::instance(), &SelectiveIndex::StateChanged);
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/aux/inner.txt"));
    // AUX covers aux/inner.txt only when case is ignored, so the file gets no entry and no signal.
    QCOMPARE(changed.size(), 0);
    // The same path in another case is not inside itself: a second entry.
    SelectiveIndex::addFolder(QStringLiteral("/u/Harvo/Sync/aux"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(SelectiveIndex::instance()->state().folders.size(), 2);
}

void tst_SelectiveIndex::clearTakesTheTreeButNotSiblings()
{
    SelectiveIndex::addFolder(QStringLiteral("/u/Harvo/Sync/d/x"));
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/d/y/z/deep?.txt"));
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/dd/keep?.txt"));
    // The folder to be cleared is listed itself, here as a file, and has to go along with what
    // lies below it. The sibling dd shares its first letters, so a prefix match without the
    // separator would take keep?.txt too.
    SelectiveIndex::addFile(QStringLiteral("/u/Harvo/Sync/d"));
    QSignalSpy changed(SelectiveIndex::instance(), &SelectiveIndex::StateChanged);
    SelectiveIndex::clear(QStringLiteral("/u/Harvo/Sync/nothing"));
    QCOMPARE(changed.size(), 0);
    SelectiveIndex::clear(QStringLiteral("/u/Harvo/Sync/d"));
    // Three entries go, yet the whole clear is announced once.
    QCOMPARE(changed.size(), 1);
    const auto state = changed.last().at(0).value<SelectiveFilterState>();
    QCOMPARE(state.files, QStringList { "/u/Harvo/Sync/dd/keep?.txt" });
    QVERIFY(state.folders.isEmpty());
}

void tst_SelectiveIndex::safeFromSeveralThreads()
{
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the thread already runs.
        threads << QThread::create([t] {
            for (int i = 0; i < 200; ++i)
                SelectiveIndex::addFile(QStringLiteral("/u/t%1/f%2").arg(t).arg(i));
        });
        threads.last()->start();
    }
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    // 4 threads add 200 different paths each, so a lost insert would show as fewer than 800.
    QCOMPARE(SelectiveIndex::instance()->state().files.size(), 800);
}

QTEST_GUILESS_MAIN(tst_SelectiveIndex)
#include "tst_selectiveindex.moc"

/*
 * Checks what HSyncPathWatcher reports for a path once the things it looks at have been arranged
 * in a session fixture. State reaches it from four sides: marks set on the watcher itself, blocks
 * in the static BlockIndex, rows of the folder cache and database, and what lies on disk. init()
 * and cleanup() surround each test and data row, so no mark, block or row is carried over into the
 * next. The tests arrange one mix of these, then ask pathSyncState() or overlayState() and compare
 * the answer as an int.
 */
#include "blocks/blockindex.h"
#include "pathstate/hsyncpathwatcher.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QTest>

using HSync::HSyncPathWatcher;

class TestHSyncPathWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_session = std::make_unique<SessionFixture>();
        QVERIFY(m_session->loaded && m_session->rooted);
        // The watcher is built on the session's context and then hung into it, so code that has
        // only the context can reach it. BlockIndex starts last, when the context already carries
        // its watcher.
        m_watcher = std::make_shared<HSyncPathWatcher>(m_session->context);
        m_session->context->path_watcher = m_watcher;
        QVERIFY(HSync::BlockIndex::start(m_session->context));
    }
    void cleanup()
    {
        // The index is reached through static calls and would outlive the test, so it goes first,
        // while the context it was started with still exists. The session goes last because the
        // watcher was built on its context.
        HSync::BlockIndex::destroyInstance();
        m_watcher.reset();
        m_session.reset();
    }

    void workingMarksAreASet()
    {
        QSignalSpy changed(m_watcher.get(), &HSyncPathWatcher::pathStateChanged);
        const QString file = m_session->local(QStringLiteral("a.txt"));
        m_watcher->addWorkingFile(file);
        // The second add and the second remove of the same path must have no effect of their own:
        // all four calls together give one signal. The file is never written, so a mark needs only
        // the path.
        m_watcher->addWorkingFile(file);
        QCOMPARE(m_watcher->pathSyncState(file), int(HSyncPathWatcher::Working));
        m_watcher->removeWorkingFile(file);
        m_watcher->removeWorkingFile(file);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), file);
    }

    void workingClearsTheErrorMark()
    {
        QVERIFY(m_session->write(QStringLiteral("e.txt")));
        const QString file = m_session->local(QStringLiteral("e.txt"));
        QSignalSpy changed(m_watcher.get(), &HSyncPathWatcher::pathStateChanged);
        m_watcher->addErrorFile(file);
        // An error mark changes the reported state but sends no signal by itself.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_watcher->pathSyncState(file), int(HSyncPathWatcher::InError));
        // The working mark takes the place of the error mark. This change is signalled, and so is
        // its removal below, which brings the count to 2.
        m_watcher->addWorkingFile(file);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_watcher->pathSyncState(file), int(HSyncPathWatcher::Working));
        m_watcher->removeWorkingFile(file);
        QCOMPARE(changed.count(), 2);
    }

    void uploadBlockBelowAFolderIsAnError()
    {
        QVERIFY(m_session->write(QStringLiteral("d/f.txt")));
        const QString folder = m_session->local(QStringLiteral("d"));
        const QString file = m_session->local(QStringLiteral("d/f.txt"));
        QVERIFY(m_session->context->folder_cache->createFolder(folder) > 0);
        HSync::BlockIndex::addBlock(HSync::Block(HSync::BlockedUploadFile, file));
        QVERIFY(HSync::BlockIndex::hasBlocks());
        // The folder gets a working mark of its own as well, to show that a blocked upload below
        // it outranks that mark. The error is seen from the root too, two levels above the file.
        m_watcher->addWorkingFile(folder);
        QCOMPARE(m_watcher->pathSyncState(folder), int(HSyncPathWatcher::InError));
        QCOMPARE(m_watcher->pathSyncState(m_session->root()), int(HSyncPathWatcher::InError));
        // The file's own block is work still to do, not an error.
        QCOMPARE(m_watcher->pathSyncState(file), int(HSyncPathWatcher::Working));
    }

    void statesFromCacheAndDatabase_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("expected");
        QTest::newRow("file without row") << "plain.txt" << int(HSyncPathWatcher::Working);
        QTest::newRow("file with updated row") << "synced.txt" << int(HSyncPathWatcher::InSync);
        QTest::newRow("never synced file") << "~$report.docx" << int(HSyncPathWatcher::NoState);
        // A path with nothing on disk and no row is answered like a new file, not with NoState.
        QTest::newRow("nothing on disk") << "gone.txt" << int(HSyncPathWatcher::Working);
        // The folder exists on disk, but without a row in the folder cache it has no state.
        QTest::newRow("uncached folder") << "stray" << int(HSyncPathWatcher::NoState);
        QTest::newRow("cached folder in sync") << "cached" << int(HSyncPathWatcher::InSync);
        QTest::newRow("cached folder with work") << "busy" << int(HSyncPathWatcher::Working);
        // The link points at the cached folder that is InSync, yet it does not take over the state
        // of its target.
        QTest::newRow("folder link") << "link" << int(HSyncPathWatcher::NoState);
    }
    void statesFromCacheAndDatabase()
    {
        QFETCH(QString, relative);
        QFETCH(int, expected);
        // All entries are set up for each data row, and only the path asked for at the end
        // differs. That also shows that the neighbours do not colour each other's state.
        auto &cache = *m_session->context->folder_cache;
        QVERIFY(m_session->write(QStringLiteral("plain.txt")));
        QVERIFY(m_session->write(QStringLiteral("synced.txt")));
        QVERIFY(m_session->write(QStringLiteral("~$report.docx")));
        QVERIFY(m_session->mkdir(QStringLiteral("stray")));
        QVERIFY(cache.createFolder(m_session->local(QStringLiteral("cached"))) > 0);
        // The flag decides between the two cached folders: true gives InSync for "cached", false
        // gives Working for "busy".
        QVERIFY(cache.updateEmptyFolder(m_session->local(QStringLiteral("cached")), true));
        QVERIFY(cache.createFolder(m_session->local(QStringLiteral("busy"))) > 0);
        QVERIFY(cache.updateEmptyFolder(m_session->local(QStringLiteral("busy")), false));
        QVERIFY(QFile::link(
            m_session->local(QStringLiteral("cached")), m_session->local(QStringLiteral("link"))));

        // The row is built from the file just written, so the write has to come first. Its updated
        // state is what sets synced.txt apart from plain.txt.
        HSyncFile row(QFileInfo(m_session->local(QStringLiteral("synced.txt"))));
        row.setRemotePath(m_session->remote(QStringLiteral("synced.txt")));
        row.setState(UpdatedFileState);
        QVERIFY(m_session->context->database->insertFile(row));

        QCOMPARE(m_watcher->pathSyncState(m_session->local(relative)), expected);
    }

    void overlayStates()
    {
        QVERIFY(m_session->write(QStringLiteral("x.txt")));
        const QString file = m_session->local(QStringLiteral("x.txt"));
        QCOMPARE(m_watcher->overlayState(file), int(HSyncPathWatcher::OverlayWorking));
        QCOMPARE(m_watcher->overlayState(m_session->root()), int(HSyncPathWatcher::OverlayWorking));
        QVERIFY(m_session->context->folder_cache->updateEmptyFolder(m_session->root(), true));
        // The root turns to updated although x.txt in it still has no row: its overlay follows the
        // flag in the folder cache, not a look at its files.
        QCOMPARE(m_watcher->overlayState(m_session->root()), int(HSyncPathWatcher::OverlayUpdated));
        m_watcher->addErrorFile(file);
        QCOMPARE(m_watcher->overlayState(file), int(HSyncPathWatcher::OverlayError));
        QCOMPARE(m_watcher->overlayState(m_session->local(QStringLiteral("none"))),
            int(HSyncPathWatcher::OverlayWorking));
    }

private:
    // Declared before the watcher, so that it is destroyed after it should cleanup() not have run.
    std::unique_ptr<SessionFixture> m_session;
    std::shared_ptr<HSyncPathWatcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestHSyncPathWatcher)
#include "tst_hsyncpathwatcher.moc"

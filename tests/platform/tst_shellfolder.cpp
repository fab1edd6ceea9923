/*
 * Checks the line for the sync folder in the GTK bookmarks file: adding it, moving it to a new
 * folder and clearing it by id. A line is a file URI, optionally followed by a space and a label.
 * The code under test has to remember which line it added, because an equal entry made by the user
 * must survive a clear. Each test works in a fresh temporary tree that XDG_CONFIG_HOME points
 * into, and compares the bookmarks file byte for byte.
 */
#include "permissionsbind.h"
#include "shellfolder.h"
#include "temptree.h"

#include <QtTest>

#include <unistd.h>

// The sync folder's entry in the GTK bookmarks file, in a config folder of
// each test's own.
class TestShellFolder : public QObject
{
    Q_OBJECT

    QScopedPointer<TempTree> m_tree;
    const QUuid m_id = QUuid(QStringLiteral("{8e2f3c4a-1b2d-4c5e-9f60-718293a4b5c6}"));

    QString bookmarks() const { return m_tree->path(QStringLiteral("config/gtk-3.0/bookmarks")); }
    // Nothing is percent-encoded here, so the result is a valid URI only for paths of plain
    // characters. A test with other characters has to add the escapes itself.
    QByteArray uriOf(const QString &relative) const
    {
        return "file://" + QFile::encodeName(m_tree->path(relative));
    }
    void writeBookmarks(const QByteArray &content) const
    {
        m_tree->write(QStringLiteral("config/gtk-3.0/bookmarks"), content);
    }
    QByteArray readBookmarks() const
    {
        QFile file(bookmarks());
        // The marker keeps a file that is missing or cannot be opened apart from one that is there
        // but empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    // Uses the same id for every call, so a second call with another folder counts as a move of
    // the same entry.
    bool setup(const QString &relative, const QString &name = QStringLiteral("Harvobox"))
    {
        return shellutil::setup_windows_shell_folder(
            m_id, QStringLiteral("/opt/harvo/HarvoClient,0"), m_tree->path(relative), name);
    }

private slots:
    void init()
    {
        m_tree.reset(new TempTree);
        QVERIFY(m_tree->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tree->path(QStringLiteral("config"))));
        // Proves that the code looks inside the tree. If this fails, QTest skips the test
        // function, so the bookmarks of whoever runs the tests are not touched.
        QCOMPARE(shellutil::bookmarks_file_path(), bookmarks());
        // Only the sync folder is made. The config folder stays absent, so a first setup has to
        // create it.
        m_tree->mkdir(QStringLiteral("Sync"));
    }

    void cleanup() { m_tree.reset(); }

    // The user's entries stay as they are, in their order, and ours comes last, once.
    void setupAddsOnceAfterTheUsersEntries_data()
    {
        QTest::addColumn<QByteArray>("before"); // "<none>": no file
        // What must stand before our line afterwards: the old content, with a line end added if
        // the last line had none.
        QTest::addColumn<QByteArray>("users");
        QTest::newRow("no file") << QByteArray("<none>") << QByteArray();
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("user entries") << QByteArray("file:///home/u/Music\nfile:///home/u/My%20Docs Docs\n"
                                                    "sftp://host/srv Server\n\nfile:///home/u/Harvobox\n")
                                      << QByteArray("file:///home/u/Music\nfile:///home/u/My%20Docs Docs\n"
                                                    "sftp://host/srv Server\n\nfile:///home/u/Harvobox\n");
        // Without the added line end our URI would run on from the label "Music" and spoil both
        // entries.
        QTest::newRow("no newline at the end")
            << QByteArray("file:///home/u/Music Music") << QByteArray("file:///home/u/Music Music\n");
        // The user's line keeps its \r\n, while our own line still ends in a plain \n.
        QTest::newRow("windows line ends")
            << QByteArray("file:///home/u/Music\r\n") << QByteArray("file:///home/u/Music\r\n");
    }

    void setupAddsOnceAfterTheUsersEntries()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, users);
        if (before != "<none>")
            writeBookmarks(before);
        const QByteArray expected = users + uriOf(QStringLiteral("Sync")) + " Harvobox\n";
        QVERIFY(setup(QStringLiteral("Sync")));
        QCOMPARE(readBookmarks(), expected);
        QVERIFY(setup(QStringLiteral("Sync")));
        // The trailing slash names the same folder, so it must not lead to a second line.
        QVERIFY(setup(QStringLiteral("Sync/")));
        QCOMPARE(readBookmarks(), expected);
    }

    // A folder the user bookmarked already is not added again, and the
    // reset leaves the user's entry alone.
    void theUsersOwnEntryOfTheFolderStays_data()
    {
        QTest::addColumn<QByteArray>("own");
        // This column is the text right after the folder's URI in the user's line. The last row
        // puts a slash there, which still means the same folder.
        QTest::newRow("with a name") << QByteArray(" Mine");
        QTest::newRow("without a name") << QByteArray();
        QTest::newRow("trailing slash") << QByteArray("/ Mine");
    }

    void theUsersOwnEntryOfTheFolderStays()
    {
        QFETCH(QByteArray, own);
        const QByteArray before = "file:///home/u/Music\n" + uriOf(QStringLiteral("Sync")) + own + "\n";
        writeBookmarks(before);
        QVERIFY(setup(QStringLiteral("Sync")));
        QCOMPARE(readBookmarks(), before);
        // False means that nothing was removed: the setup succeeded without adding a line, so
        // there is none of ours to clear.
        QVERIFY(!shellutil::clear_windows_shell_folder(m_id));
        QCOMPARE(readBookmarks(), before);
    }

    void namesAndPathsAsTheFileManagersWriteThem()
    {
        m_tree->mkdir(QStringLiteral("Sync Ä"));
        QVERIFY(setup(QStringLiteral("Sync Ä"), QStringLiteral("Harvo Box\n")));
        // The space becomes %20 and "Ä" its two UTF-8 bytes, %C3%84; they are appended by hand
        // because uriOf() does not escape. The label keeps its space but loses the line break,
        // which would otherwise end the entry early.
        QCOMPARE(readBookmarks(), uriOf(QStringLiteral("Sync")) + "%20%C3%84 Harvo Box\n");
    }

    void clearRemovesOnlyOurEntry()
    {
        writeBookmarks("file:///home/u/Music\n");
        QVERIFY(setup(QStringLiteral("Sync")));
        const QByteArray ours = uriOf(QStringLiteral("Sync")) + " Harvobox\n";
        // Entries the user added since, one of them with our name.
        const QByteArray after = "file:///home/u/Other Harvobox\nfile:///home/u/Docs\n";
        // Written from outside the code under test, as another program would do it, with our line
        // now in the middle.
        writeBookmarks("file:///home/u/Music\n" + ours + after);
        QVERIFY(shellutil::clear_windows_shell_folder(m_id));
        // The entry for Other has our label too and stays, so the label alone does not make a line
        // ours.
        QCOMPARE(readBookmarks(), "file:///home/u/Music\n" + after);
        // A second clear and one with an unknown id find nothing, return false and leave the file
        // as it is.
        QVERIFY(!shellutil::clear_windows_shell_folder(m_id));
        QVERIFY(!shellutil::clear_windows_shell_folder(QUuid::createUuid()));
        QCOMPARE(readBookmarks(), "file:///home/u/Music\n" + after);
    }

    void clearThroughTheResetIsRecorded()
    {
        QVERIFY(setup(QStringLiteral("Sync")));
        QVERIFY(platform::clear_shell_folder(m_id));
        QCOMPARE(readBookmarks(), QByteArray());
        QCOMPARE(platform::cleared_shell_folders().last(), m_id);
    }

    // A sync folder set up anew elsewhere takes the place of our old entry.
    void aNewSyncFolderReplacesOurEntryInPlace()
    {
        m_tree->mkdir(QStringLiteral("Moved"));
        QVERIFY(setup(QStringLiteral("Sync")));
        // The entry after ours tells a replacement in place from a removal followed by an append,
        // which would put the new line last.
        writeBookmarks(readBookmarks() + "file:///home/u/Docs\n");
        QVERIFY(setup(QStringLiteral("Moved")));
        QCOMPARE(readBookmarks(), uriOf(QStringLiteral("Moved")) + " Harvobox\nfile:///home/u/Docs\n");
        QVERIFY(shellutil::clear_windows_shell_folder(m_id));
        QCOMPARE(readBookmarks(), QByteArray("file:///home/u/Docs\n"));
    }

    // The user removed our entry from the sidebar: a new set-up adds it again.
    void aRemovedEntryIsAddedByTheNextSetup()
    {
        QVERIFY(setup(QStringLiteral("Sync")));
        // Our line is gone from the file although it was added before, so setup has to look at the
        // file and not only at what it remembers.
        writeBookmarks("file:///home/u/Docs\n");
        QVERIFY(setup(QStringLiteral("Sync")));
        QCOMPARE(readBookmarks(), "file:///home/u/Docs\n" + uriOf(QStringLiteral("Sync")) + " Harvobox\n");
    }

    void aLinkedBookmarksFileStaysLinked()
    {
        const QString real = m_tree->write(QStringLiteral("dotfiles/bookmarks"), "file:///home/u/Docs\n");
        // The link below can only be made once its folder exists.
        m_tree->mkdir(QStringLiteral("config/gtk-3.0"));
        QVERIFY(QFile::link(real, bookmarks()));
        QVERIFY(setup(QStringLiteral("Sync")));
        // Putting a new file at the link's own path would turn the link into a plain file and
        // leave the real one with its old content.
        QVERIFY(QFileInfo(bookmarks()).isSymLink());
        QCOMPARE(m_tree->read(QStringLiteral("dotfiles/bookmarks")),
            "file:///home/u/Docs\n" + uriOf(QStringLiteral("Sync")) + " Harvobox\n");
    }

    void aFileThatCannotBeWrittenIsAFailure_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("config folder is a file") << QStringLiteral("config/gtk-3.0");
        // Writing a file x below that path makes "bookmarks" itself a folder.
        QTest::newRow("bookmarks is a folder") << QStringLiteral("config/gtk-3.0/bookmarks/x");
        // The empty blocker selects the branch that takes the write permission away instead.
        QTest::newRow("read-only folder") << QString();
    }

    void aFileThatCannotBeWrittenIsAFailure()
    {
        QFETCH(QString, blocker);
        if (blocker.isEmpty()) {
            // Permission bits do not hold back root, so the read-only case is skipped with the
            // reason given where they have no effect.
            if (!testpermissions::bind.refusal.isEmpty())
                QSKIP(qPrintable(testpermissions::bind.refusal));
            writeBookmarks("file:///home/u/Docs\n");
            // The bookmarks file itself stays readable and writable; what is refused is making or
            // renaming files in its folder. The setup has to report that as a failure.
            QVERIFY(QFile::setPermissions(m_tree->path(QStringLiteral("config/gtk-3.0")),
                QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            m_tree->write(blocker, "x");
        }
        const QByteArray before = readBookmarks();
        QVERIFY(!setup(QStringLiteral("Sync")));
        QCOMPARE(readBookmarks(), before);
        // A setup that failed must not leave an entry recorded as ours.
        QVERIFY(!shellutil::clear_windows_shell_folder(m_id));
        // Without write permission on the folder its content could not be deleted when cleanup()
        // drops the tree.
        QFile::setPermissions(m_tree->path(QStringLiteral("config/gtk-3.0")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestShellFolder)
#include "tst_shellfolder.moc"

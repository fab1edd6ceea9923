/*
 * Checks deletion for good and through the trash on real trees that hold links, read-only entries
 * and very long paths. Most tests go through deletePath, whose second argument selects direct
 * deletion; without it the trash is tried first, with exceptions tested here. A replaceable trash
 * function records what it is offered or fakes an outcome, and cleanup restores the default after
 * each row. The tests look at the disk afterwards instead of relying on the return value alone.
 */
#include "filesystem.h"
#include "permissionsbind.h"
#include "temptree.h"
#include "trash.h"

#include <QtTest>

#include <unistd.h>

class TestFileSystemDelete : public QObject
{
    Q_OBJECT
private:
    // A small tree with a hidden file, a read-only file, a link to a folder
    // outside it and a dangling link.
    static QString fillTree(const TempTree &tree, const QString &outside)
    {
        tree.write(QStringLiteral("victim/a/b/c.txt"), "c");
        tree.write(QStringLiteral("victim/.hidden"), "h");
        const QString readOnly = tree.write(QStringLiteral("victim/a/ro.txt"), "r");
        // On POSIX systems removing a file needs write permission on its folder, not on the file,
        // so this entry must not stop the deletion.
        QFile::setPermissions(readOnly, QFile::ReadOwner);
        QFile::link(outside, tree.path(QStringLiteral("victim/a/outside")));
        QFile::link(tree.path(QStringLiteral("gone")), tree.path(QStringLiteral("victim/dangling")));
        return tree.path(QStringLiteral("victim"));
    }

private slots:
    // Also runs after a failed check, which matters because some of the lambdas refer to locals of
    // the slot that set them.
    void cleanup() { platform::setTrashFunction({}); }

    void deletesTreesNeverLinkTargets_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("name");
        QTest::newRow("direct") << true << "victim";
        // Not direct, yet the trash function must not be called: a name that ends in a blank is
        // deleted for good.
        QTest::newRow("trailing blank") << false << "victim ";
        QTest::newRow("trailing slash") << true << "victim/";
        // With a trailing slash the system resolves the link to the folder behind it, so the slash
        // must be dealt with before anything is deleted.
        QTest::newRow("link with slash") << true << "victim/a/outside/";
        QTest::newRow("link to trash") << false << "victim/a/outside/";
    }

    void deletesTreesNeverLinkTargets()
    {
        QFETCH(bool, direct);
        QFETCH(QString, name);
        TempTree tree;
        const QString keep = tree.write(QStringLiteral("keep/precious"), "p");
        const QString victim = fillTree(tree, QFileInfo(keep).absolutePath());
        // The entry on disk gets the blank too, so a deletion that trimmed the name would miss it.
        if (name.endsWith(QLatin1Char(' ')))
            QVERIFY(QFile::rename(victim, tree.path(name)));
        QStringList trashed;
        platform::setTrashFunction([&](const QString &path) {
            trashed << path;
            return false;
        });

        // True only for the "link to trash" row, which runs with the default trash. In the other
        // rows the recorder stays in place and must see no call.
        const bool toTrash = !direct && !name.endsWith(QLatin1Char(' '));
        if (toTrash)
            platform::setTrashFunction({});
        QVERIFY(deletePath(tree.path(name), direct));
        QVERIFY(!pathExists(tree.path(name)));
        QVERIFY(!QFileInfo(tree.path(name)).isSymLink());
        QVERIFY(trashed.isEmpty());
        // A link is removed, never followed.
        QCOMPARE(tree.read(QStringLiteral("keep/precious")), QByteArray("p"));
    }

    void toTrashUnlessDirect()
    {
        TempTree tree;
        const QString file = tree.write(QString::fromUtf8("f\xc3\xbcr den M\xc3\xbcll.txt"), "t");
        QVERIFY(deletePath(file));
        QVERIFY(!pathExists(file));
        // The freedesktop trash layout keeps deleted entries under Trash/files. XDG_DATA_HOME has
        // to be set for this run, since an unset variable would make the path start at "/Trash".
        const QString trashFiles = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
        QVERIFY(QFileInfo::exists(trashFiles + QLatin1Char('/') + QFileInfo(file).fileName()));

        // A volume whose trash cannot take the folder: deleted for good.
        tree.write(QStringLiteral("folder/inner"), "i");
        QStringList trashed;
        platform::setTrashFunction([&](const QString &path) {
            trashed << path;
            return false;
        });
        QVERIFY(deletePath(tree.path(QStringLiteral("folder"))));
        // Offered once, as a whole folder and not entry by entry, before the deletion for good
        // takes over.
        QCOMPARE(trashed, QStringList(tree.path(QStringLiteral("folder"))));
        QVERIFY(!pathExists(tree.path(QStringLiteral("folder"))));

        // Still there afterwards: a failure, whatever the trash said.
        const QString kept = tree.write(QStringLiteral("kept/inner"), "i");
        platform::setTrashFunction([](const QString &) { return true; });
        QVERIFY(!deletePath(tree.path(QStringLiteral("kept"))));
        QVERIFY(pathExists(kept));
    }

    void badInputs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("root") << "/" << false;
        // A path that is already gone counts as deleted, while an empty path and the root are
        // refused.
        QTest::newRow("missing") << "/no/such/harvo/path" << true;
        QTest::newRow("over-long") << QStringLiteral("/tmp/") + QString(300, QLatin1Char('x')) << true;
    }

    void badInputs()
    {
        QFETCH(QString, path);
        QFETCH(bool, deleted);
        // The working folder must survive an empty path.
        TempTree tree;
        tree.write(QStringLiteral("here"), "h");
        const QString previous = QDir::currentPath();
        // An empty path resolved as a relative one would mean the working folder, so a throwaway
        // tree takes that place during the calls.
        QDir::setCurrent(tree.root());
        for (const bool direct : { false, true })
            QCOMPARE(deletePath(path, direct), deleted);
        QCOMPARE(removeTree(path), deleted);
        // A missing path may give either result here, but success must never be reported for the
        // empty path or the root.
        QVERIFY(!deleteFileOrFolder(path) || deleted);
        QDir::setCurrent(previous);
        QCOMPARE(tree.read(QStringLiteral("here")), QByteArray("h"));
    }

    void lockedFolders()
    {
        // The checks below depend on permission bits being enforced; the refusal text doubles as
        // the skip message.
        if (!testpermissions::bind.refusal.isEmpty())
            QSKIP(qPrintable(testpermissions::bind.refusal));
        TempTree tree;
        // A folder without its write bit: lifted, then removed.
        tree.write(QStringLiteral("ro/sub/f"), "f");
        // Without the write bit on the folder, the file inside cannot be unlinked until the bit is
        // back.
        QFile::setPermissions(tree.path(QStringLiteral("ro/sub")), QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY(deletePath(tree.path(QStringLiteral("ro")), true));
        QVERIFY(!pathExists(tree.path(QStringLiteral("ro"))));

        // A folder that cannot be read fails cleanly.
        tree.write(QStringLiteral("closed/sub/f"), "f");
        const QString closed = tree.path(QStringLiteral("closed/sub"));
        // With only the write bit the folder can be neither listed nor entered, so removeTree must
        // report failure.
        QFile::setPermissions(closed, QFile::WriteOwner);
        QVERIFY(!removeTree(tree.path(QStringLiteral("closed"))));
        // The bits must return before the file inside can be read, which shows that it survived.
        QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(tree.read(QStringLiteral("closed/sub/f")), QByteArray("f"));
    }

    void longPaths_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("direct") << true;
        QTest::newRow("trash") << false;
    }

    void longPaths()
    {
        QFETCH(bool, direct);
        TempTree tree;
        QString relative = QStringLiteral("long");
        // Eight levels of 60 characters, each three bytes in UTF-8: a name takes 180 bytes and
        // stays below the usual 255-byte limit, while the whole path grows past 1400 bytes.
        for (int i = 0; i < 8; ++i)
            relative += QLatin1Char('/') + QString(60, QChar(0x6587 + i));
        const QString file = tree.write(relative + QStringLiteral("/f.txt"), "deep");
        QVERIFY(file.size() > 500);
        QVERIFY(pathExists(file));
        QVERIFY(deletePath(file, direct));
        QVERIFY(!pathExists(file));
        QVERIFY(deletePath(tree.path(QStringLiteral("long")), direct));
        QVERIFY(!pathExists(tree.path(QStringLiteral("long"))));
    }

    void singleEntries()
    {
        TempTree tree;
        const QString file = tree.write(QStringLiteral("f"), "x");
        const QString folder = tree.mkdir(QStringLiteral("d"));
        QVERIFY(deleteFileOrFolder(file));
        QVERIFY(deleteFileOrFolder(folder));
        tree.write(QStringLiteral("full/x"));
        // deleteFileOrFolder takes a file or an empty folder and refuses one with content;
        // removeTree is the call that descends.
        QVERIFY(!deleteFileOrFolder(tree.path(QStringLiteral("full"))));
        QVERIFY(removeTree(tree.path(QStringLiteral("full"))));
        QVERIFY(!pathExists(tree.path(QStringLiteral("full"))));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemDelete)
#include "tst_filesystemdelete.moc"

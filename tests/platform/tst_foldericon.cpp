/*
 * Checks that a custom folder icon is stored in the folder's .directory file and, where a store
 * runs, in GIO metadata, and that it can be read back and taken away again. Tests set an icon with
 * setFolderIconFile, compare the raw file or the output of the gio tool, then call setFolderIcon
 * and expect the earlier state without an icon. Shell requests go through the shared
 * ShellRecorder, which can be told to refuse them. Tests that depend on GIO metadata probe for a
 * store first and skip without one.
 */
#include "foldericon.h"
#include "shellhelpers.h"
#include "temptree.h"

#include <QtTest>

// Folder icons where Linux file managers read them: the folder's .directory
// (KDE) and GIO's metadata (GTK; only where a metadata store runs).
class TestFolderIcon : public QObject
{
    Q_OBJECT

    static QString windowsForm(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // Runs the gio command and returns its standard output; code receives the exit code, or -1 if
    // the process was killed or crashed.
    static QString gioTool(const QStringList &arguments, int *code = nullptr)
    {
        QProcess gio;
        gio.start(QStringLiteral("gio"), arguments);
        // After a timeout the process is killed and waited for again, so that it has ended before
        // the QProcess goes out of scope.
        if (!gio.waitForFinished(20000)) {
            gio.kill();
            gio.waitForFinished();
        }
        if (code)
            *code = gio.exitStatus() == QProcess::NormalExit ? gio.exitCode() : -1;
        return QString::fromUtf8(gio.readAllStandardOutput());
    }

    static constexpr const char *kNoMetadataStore
        = "no GIO metadata store here (GVfs's metadata service is not installed or has no session bus): "
          "metadata::custom-icon cannot be stored";

    // Finds out by trying: it sets an attribute on the folder and takes exit code 0 as proof of a
    // store. The attribute is a separate one, so metadata::custom-icon stays untouched.
    static bool gioStoresMetadata(const QString &folder)
    {
        int code = -1;
        gioTool(
            { QStringLiteral("set"), folder, QStringLiteral("metadata::probe"), QStringLiteral("1") }, &code);
        return code == 0;
    }

private slots:
    // The recorder outlives each row, so the refusal set by one row has to be undone before the
    // next.
    void init() { platform::ShellRecorder::instance().setIconRequestsSucceed(true); }

    void theFolderSettingsFileKeepsWhatElseItHolds_data()
    {
        QTest::addColumn<QByteArray>("before"); // "<none>": no file
        // "@" stands for the icon's path, which is known only once the temporary tree exists.
        QTest::addColumn<QByteArray>("withIcon");
        QTest::addColumn<QByteArray>("without"); // "<none>": removed
        // The file is made for the icon alone, so it disappears with the icon instead of staying
        // behind empty.
        QTest::newRow("no file") << QByteArray("<none>") << QByteArray("[Desktop Entry]\nIcon=@\n")
                                 << QByteArray("<none>");
        // A new group is appended after a blank line, and removal takes that blank line too,
        // giving back the user's file byte for byte.
        QTest::newRow("view settings of the user")
            << QByteArray("[Dolphin]\nViewMode=1\n")
            << QByteArray("[Dolphin]\nViewMode=1\n\n[Desktop Entry]\nIcon=@\n")
            << QByteArray("[Dolphin]\nViewMode=1\n");
        // The Icon line is replaced where it stands. Removal drops the line but does not bring
        // folder-red back, and the group stays because it still holds Comment.
        QTest::newRow("an icon and other keys")
            << QByteArray("[Desktop Entry]\nIcon=folder-red\nComment=mine\n[Dolphin]\nTimestamp=1\n")
            << QByteArray("[Desktop Entry]\nIcon=@\nComment=mine\n[Dolphin]\nTimestamp=1\n")
            << QByteArray("[Desktop Entry]\nComment=mine\n[Dolphin]\nTimestamp=1\n");
        // Spaces around "=" do not hide a key, and both lines collapse into one. Nothing else is
        // in the group, so removal deletes the file.
        QTest::newRow("icon twice") << QByteArray("[Desktop Entry]\nIcon = a\nIcon=b\n")
                                    << QByteArray("[Desktop Entry]\nIcon=@\n") << QByteArray("<none>");
        // Only Icon in [Desktop Entry] counts; the same key in another group is neither changed
        // nor removed.
        QTest::newRow("an icon in another group only")
            << QByteArray("[Other]\nIcon=x\n") << QByteArray("[Other]\nIcon=x\n\n[Desktop Entry]\nIcon=@\n")
            << QByteArray("[Other]\nIcon=x\n");
    }

    void theFolderSettingsFileKeepsWhatElseItHolds()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, withIcon);
        QFETCH(QByteArray, without);
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("Sync/Shared"));
        const QString settings = folder + QStringLiteral("/.directory");
        if (before != "<none>")
            tree.write(QStringLiteral("Sync/Shared/.directory"), before);
        const QString icon = tree.write(QStringLiteral("app/iconshared.ico"), "ico");

        // The folder is passed with backslashes to check that this form reaches the same folder on
        // disk.
        QVERIFY(platform::setFolderIconFile(windowsForm(folder), icon));
        // replace() changes withIcon itself, so the comparison after the second call also sees the
        // real path.
        QCOMPARE(contentOf(settings), withIcon.replace("@", QFile::encodeName(icon)));
        QVERIFY(platform::folderHasCustomIcon(windowsForm(folder)));
        QCOMPARE(platform::storedFolderIcon(folder), icon);
        // Setting it again changes nothing.
        QVERIFY(platform::setFolderIconFile(windowsForm(folder), icon));
        QCOMPARE(contentOf(settings), withIcon);

        // On a folder that already shows this icon, the call takes the icon away, and the file
        // must match the third column.
        QVERIFY(platform::setFolderIcon(windowsForm(folder), icon));
        QCOMPARE(contentOf(settings), without);
        QVERIFY(!platform::folderHasCustomIcon(windowsForm(folder)));
    }

    // The icon file's name cannot break the settings file into more keys.
    void anIconNameWithLineBreaksStaysOneValue()
    {
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("Sync"));
        // The name holds a real line break and one backslash. They are stored as the two
        // characters "\n" and as a doubled backslash, so the value stays on one line, and
        // storedFolderIcon must undo both.
        const QString icon = tree.write(QStringLiteral("a\nIcon=evil\\x.ico"), "ico");
        QVERIFY(platform::setFolderIconFile(folder, icon));
        QCOMPARE(tree.read(QStringLiteral("Sync/.directory")),
            "[Desktop Entry]\nIcon=" + QFile::encodeName(tree.root()) + "/a\\nIcon=evil\\\\x.ico\n");
        QCOMPARE(platform::storedFolderIcon(folder), icon);
    }

    void whereNoIconCanBeStored_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("shellRefuses");
        QTest::newRow("missing folder") << QStringLiteral("Missing") << false;
        QTest::newRow("settings name is a folder") << QStringLiteral("Blocked") << false;
        QTest::newRow("settings name is a link") << QStringLiteral("Linked") << false;
        QTest::newRow("the shell refuses") << QStringLiteral("Plain") << true;
        // Shares the folder "Plain" with the row above; shellRefuses being false is what makes the
        // test pass an icon path that was never written.
        QTest::newRow("no such icon file") << QStringLiteral("Plain") << false;
    }

    void whereNoIconCanBeStored()
    {
        QFETCH(QString, folder);
        QFETCH(bool, shellRefuses);
        TempTree tree;
        tree.mkdir(QStringLiteral("Blocked/.directory"));
        tree.mkdir(QStringLiteral("Plain"));
        const QString elsewhere = tree.write(QStringLiteral("elsewhere"), "[Desktop Entry]\n");
        tree.mkdir(QStringLiteral("Linked"));
        QVERIFY(QFile::link(elsewhere, tree.path(QStringLiteral("Linked/.directory"))));
        // The probe sets an icon on the tree's root, which is none of the folders under test. If
        // it succeeds, Blocked and Linked could keep their icon in metadata, and the expected
        // failure would not come.
        if (platform::setGioCustomIcon(tree.root(), QStringLiteral("/x.ico"))
            && (folder == "Blocked" || folder == "Linked"))
            QSKIP("a metadata store keeps the icon where the settings file cannot");
        platform::ShellRecorder::instance().setIconRequestsSucceed(!shellRefuses);

        QSignalSpy calls(&platform::ShellRecorder::instance(), &platform::ShellRecorder::called);
        // Just one row gets a path to a missing file; the others use a real icon, so that their
        // failure comes from the folder or the shell.
        const QString icon = shellRefuses || folder != QLatin1String("Plain")
            ? tree.write(QStringLiteral("i.ico"), "ico")
            : tree.path(QStringLiteral("missing.ico"));
        QVERIFY(!platform::setFolderIconFile(tree.path(folder), icon));
        // The shell is asked exactly once in each row, also where the settings file could not be
        // written.
        QCOMPARE(calls.size(), 1);
        QVERIFY(!platform::folderHasCustomIcon(tree.path(folder)));
        // The link's target must keep its content: settings are not written through a symbolic
        // link.
        QCOMPARE(contentOf(elsewhere), QByteArray("[Desktop Entry]\n"));
        // A failed call leaves no settings file behind, also when it was the shell that refused.
        QVERIFY(!QFileInfo::exists(tree.path(QStringLiteral("Plain/.directory"))));
    }

    // Read back through GIO's own tool, as a GTK file manager sees it.
    void gioMetadataReadsBack()
    {
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("Sync/Shared"));
        const QString icon = tree.write(QStringLiteral("app/iconshared.ico"), "ico");
        if (!gioStoresMetadata(tree.root()))
            QSKIP(kNoMetadataStore);

        QVERIFY(platform::setFolderIconFile(windowsForm(folder), icon));
        const QString shown = gioTool({ QStringLiteral("info"), QStringLiteral("-a"),
            QStringLiteral("metadata::custom-icon"), folder });
        // GIO holds the icon as a file URL, so the path is compared in its fully encoded form.
        QVERIFY2(shown.contains(QUrl::fromLocalFile(icon).toString(QUrl::FullyEncoded)), qPrintable(shown));
        QCOMPARE(platform::gioCustomIcon(folder), icon);

        QVERIFY(platform::setFolderIcon(windowsForm(folder), icon));
        // gio info lists only attributes that are set, so the name itself must be gone from the
        // output.
        QVERIFY(!gioTool(
            { QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("metadata::custom-icon"), folder })
                     .contains(QLatin1String("custom-icon")));
        QVERIFY(!platform::folderHasCustomIcon(folder));
    }

    // A folder's metadata stays at its old path when the folder moves, while
    // its .directory goes along: GTK then shows no icon, so it is set again.
    void aMovedFolderIsNotTakenAsDecorated()
    {
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("Sync/Shared"));
        const QString moved = tree.path(QStringLiteral("Sync/Moved"));
        const QString icon = tree.write(QStringLiteral("app/iconshared.ico"), "ico");
        if (!gioStoresMetadata(tree.root()))
            QSKIP(kNoMetadataStore);
        QVERIFY(platform::setFolderIconFile(folder, icon));
        QVERIFY(platform::folderHasCustomIcon(folder));
        QVERIFY(QDir().rename(folder, moved));
        QVERIFY(QFileInfo::exists(moved + QStringLiteral("/.directory")));
        // The moved .directory still has its Icon line, but where a store runs that alone does not
        // count as having an icon.
        QVERIFY(!platform::folderHasCustomIcon(moved));
        QVERIFY(platform::setFolderIconFile(moved, icon));
        QVERIFY(platform::folderHasCustomIcon(moved));
        QCOMPARE(platform::gioCustomIcon(moved), icon);
    }
};

QTEST_GUILESS_MAIN(TestFolderIcon)
#include "tst_foldericon.moc"

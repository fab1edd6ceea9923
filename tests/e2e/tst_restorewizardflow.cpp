// Restores made with the restore wizard of the real client, driven as a user
// drives it: a folder, several files, a folder and a file together, and
// deleted files with "Include deleted files" on and off. The client backs a
// tree up to the fake service program once, two files are deleted, and each
// row restores its selection into a folder of its own, whose bytes must be
// what was backed up. A file already at a restored name stays as it was, the
// restored one beside it under a conflict name; a partial download the restore
// left is resumed. Screenshots of each wizard page and of the restore page
// before and after go to the build folder.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

// Starts one service and one client in initTestCase and keeps both for all rows, so every restore
// runs against the same backup and a growing client log. That first step also records the hash and
// the bytes of each backed-up file, and the rows build the tree they expect from these records. A
// row prepares its target, clicks the wizard through by driver commands, then polls the disk until
// the target equals the expected tree. Checks on the log compare counts taken before and after a
// restore, because lines of earlier rows remain in it. Rows that only read the summary cancel the
// wizard and check that no job and no file is left.
class tst_RestoreWizardFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void restoresTheSelection_data();
    void restoresTheSelection();
    void summaryNamesTheChoice_data();
    void summaryNamesTheChoice();
    void cleanup();
    void cleanupTestCase();

private:
    QMap<QString, QString> held(bool deleted);
    QString shot(const QString &name) const;
    // Downloads of file content answered with a range (206), as the client logged them.
    int rangedDownloads();

    // Members are destroyed in reverse order, so the client process goes before the home it runs
    // in and the service it talks to.
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    RestoreDriverClient m_driver;
    QMap<QString, QString> m_backedUp; // every file ever backed up, deleted ones too
    QMap<QString, QByteArray> m_bytes; // their contents
    QString m_documents;
    // Counts the rows of restoresTheSelection begun so far. It numbers the target folders and the
    // screenshots, and its zero marks the row that photographs the wizard pages.
    int m_row = 0;
};

// Maps each path below Documents to its hash as the service holds it. With deleted set, deleted
// files are listed too, their hash followed by " deleted", so such a map cannot be compared
// directly with diskFiles.
QMap<QString, QString> tst_RestoreWizardFlow::held(bool deleted)
{
    return treeFiles(m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")
        + (deleted ? QStringLiteral("&deleted=1") : QString())));
}

QString tst_RestoreWizardFlow::shot(const QString &name) const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/restorewizard-%1.png").arg(name);
}

// Counts over the whole log since the client started and for any file, so one result says nothing
// alone: a caller takes it before and after a restore and compares the two.
int tst_RestoreWizardFlow::rangedDownloads()
{
    int n = 0;
    for (const QByteArray &line : m_home.log().split('\n')) {
        if (line.contains("][206] ") && line.contains("mode=bin"))
            ++n;
    }
    return n;
}

// The order matters here: the files are written and recorded first, then backed up in full, and
// only then are two of them deleted. A failed check leaves the function at once, and Qt Test then
// runs none of the rows.
void tst_RestoreWizardFlow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    const QString documents = m_home.path(QStringLiteral("Documents"));
    m_documents = documents;
    QDir().mkpath(documents);
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));
    writeFile(documents + QStringLiteral("/Welcome.txt"), "Welcome to your backup.\n");
    QByteArray picture("\x89PNG\r\n\x1a\n", 8);
    // The content is computed, not random, so each run backs up the same 20008 bytes: 8 of
    // signature and 20000 from the loop. The largest product, 19999 * 7919, still fits an int.
    for (int i = 0; i < 20000; ++i)
        picture.append(char((i * 7919) >> 3));
    writeFile(documents + QStringLiteral("/holiday.png"), picture);
    writeFile(documents + QStringLiteral("/gone.txt"), "deleted at the top\n");
    writeFile(documents + QStringLiteral("/a/notes.md"), "# notes\n");
    writeFile(documents + QStringLiteral("/a/old.txt"), "deleted in a folder\n");
    writeFile(documents + QStringLiteral("/a/b/deep.txt"), "deep\n");
    // Taken while all six files are on the disk, so the hashes of the two deleted later are known
    // to the rows that restore them.
    m_backedUp = diskFiles(documents);
    // The bytes are read now because gone.txt and a/old.txt leave the disk below. The rows need
    // them to write the first half of a download.
    for (auto it = m_backedUp.cbegin(); it != m_backedUp.cend(); ++it) {
        QFile f(documents + it.key());
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_bytes.insert(it.key(), f.readAll());
    }

    // The driver adds its own entries to the environment, which the process takes over at its
    // start, so this must come before start().
    QProcessEnvironment env = m_home.environment();
    m_driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setStandardOutputFile(m_home.path(QStringLiteral("client.out")));
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY2(m_driver.connected(60000), m_home.log().right(3000).constData());
    // All six files must be on the service before any is removed: one deleted before its upload
    // would leave nothing there to restore.
    QTRY_COMPARE_WITH_TIMEOUT(held(false), m_backedUp, 120000);

    // Deleted on the disk, kept on the service as deleted.
    QVERIFY(QFile::remove(documents + QStringLiteral("/gone.txt")));
    QVERIFY(QFile::remove(documents + QStringLiteral("/a/old.txt")));
    // Equal again once the service has taken in both deletes: four files are left on either side.
    QTRY_COMPARE_WITH_TIMEOUT(held(false), diskFiles(documents), 180000);
    QCOMPARE(held(true).value(QStringLiteral("/gone.txt")),
        m_backedUp.value(QStringLiteral("/gone.txt")) + QStringLiteral(" deleted"));
    QStringList deletes
        = m_service.view(QStringLiteral("/_fake/deletes?user=demo&device=e2e-pc&mountpoint=Documents"));
    // Sorted so that the check does not depend on the order in which the two deletes reached the
    // service.
    deletes.sort();
    QCOMPARE(deletes, QStringList({ QStringLiteral("/a/old.txt"), QStringLiteral("/gone.txt") }));

    // The page is left open at Documents, and the rows work from there without opening it again.
    QVERIFY(m_driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QVERIFY2(m_driver.open(QStringLiteral("e2e-pc")), qPrintable(m_driver.rows().join(QLatin1Char(','))));
    QVERIFY(m_driver.open(QStringLiteral("Documents")));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.rows().contains(QStringLiteral("Welcome.txt")), 30000);
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("page-before")) } }));
}

// An entry of "restored" is "landing=source", or one path when both are the same. A ticked item
// lands in the target under its own last name, without the folders above it. All paths in
// "restored" and "before" start with a slash, like the keys of diskFiles.
void tst_RestoreWizardFlow::restoresTheSelection_data()
{
    QTest::addColumn<QStringList>("ticked"); // names from the top of the wizard's tree
    QTest::addColumn<bool>("includeDeleted");
    // Below the target, each with the backed-up file it holds when that has another path.
    QTest::addColumn<QStringList>("restored");
    // In the target before: "path=text" a file the user made there, "path=partial"
    // the first half of the restore's own download of that file.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("ownFolder"); // restored into the backup folder itself

    const QString docs = QStringLiteral("e2e-pc/Documents/");
    QTest::newRow("folder") << QStringList { docs + QStringLiteral("a") } << false
                            << QStringList { QStringLiteral("/a/notes.md"), QStringLiteral("/a/b/deep.txt") }
                            << QStringList() << false;
    QTest::newRow("folder with its deleted files")
        << QStringList { docs + QStringLiteral("a") } << true
        << QStringList { QStringLiteral("/a/notes.md"), QStringLiteral("/a/old.txt"),
               QStringLiteral("/a/b/deep.txt") }
        << QStringList() << false;
    QTest::newRow("several files") << QStringList { docs + QStringLiteral("Welcome.txt"),
        docs + QStringLiteral("holiday.png") }
                                   << false
                                   << QStringList { QStringLiteral("/Welcome.txt"),
                                          QStringLiteral("/holiday.png") }
                                   << QStringList() << false;
    // Ticking a/b gives /b/deep.txt and not /a/b/deep.txt, so the entry must name its source after
    // the equals sign.
    QTest::newRow("folder and file") << QStringList { docs + QStringLiteral("a/b"),
        docs + QStringLiteral("Welcome.txt") }
                                     << false
                                     << QStringList { QStringLiteral("/b/deep.txt=/a/b/deep.txt"),
                                            QStringLiteral("/Welcome.txt") }
                                     << QStringList() << false;
    QTest::newRow("deleted file") << QStringList { docs + QStringLiteral("gone.txt") } << true
                                  << QStringList { QStringLiteral("/gone.txt") } << QStringList() << false;
    // The whole backup folder, what was deleted left out.
    QTest::newRow("backup folder") << QStringList { docs.chopped(1) } << false
                                   << QStringList { QStringLiteral("/Documents/Welcome.txt=/Welcome.txt"),
                                          QStringLiteral("/Documents/holiday.png=/holiday.png"),
                                          QStringLiteral("/Documents/a/notes.md=/a/notes.md"),
                                          QStringLiteral("/Documents/a/b/deep.txt=/a/b/deep.txt") }
                                   << QStringList() << false;
    QTest::newRow("onto a file never backed up")
        << QStringList { docs + QStringLiteral("Welcome.txt") } << false
        << QStringList { QStringLiteral("/Welcome(Conflicted).txt=/Welcome.txt") }
        << QStringList { QStringLiteral("/Welcome.txt=My own notes, never backed up: keep them safe.\n") }
        << false;
    // Shows how a free name is found. notes.md is taken, so the copy becomes notes(Conflicted).md;
    // deep.txt and deep(Conflicted).txt are both taken, so that copy becomes deep(Conflicted
    // 1).txt. The entry with nothing after its equals sign makes an empty file, which counts as
    // taken too.
    QTest::newRow("a folder onto names that exist")
        << QStringList { docs + QStringLiteral("a") } << false
        << QStringList { QStringLiteral("/a/notes(Conflicted).md=/a/notes.md"),
               QStringLiteral("/a/b/deep(Conflicted 1).txt=/a/b/deep.txt") }
        << QStringList { QStringLiteral("/a/notes.md=mine"),
               QStringLiteral("/a/b/deep(Conflicted).txt=older mine"), QStringLiteral("/a/b/deep.txt=") }
        << false;
    // No conflict name is expected: the half file bears the restore's temporary name, so
    // holiday.png itself is still free.
    QTest::newRow("its own partial download is resumed")
        << QStringList { docs + QStringLiteral("holiday.png") } << false
        << QStringList { QStringLiteral("/holiday.png") }
        << QStringList { QStringLiteral("/holiday.png=partial") } << false;
    // The same files back into the backup folder: kept as they are, no copies, nothing deleted.
    QTest::newRow("into its own folder")
        << QStringList { docs + QStringLiteral("Welcome.txt"), docs + QStringLiteral("holiday.png") } << false
        << QStringList() << QStringList() << true;
}

// Works out the whole expected tree before the wizard opens, so that the wait at the end can
// compare the target as one map: a missing file, a wrong byte and an extra file all show.
void tst_RestoreWizardFlow::restoresTheSelection()
{
    QFETCH(QStringList, ticked);
    QFETCH(bool, includeDeleted);
    QFETCH(QStringList, restored);
    QFETCH(QStringList, before);
    QFETCH(bool, ownFolder);
    // True for the first row that runs, also when a single row is picked on the command line. The
    // counter is already raised when the folder is named, so that row restores into Restored-1.
    const bool first = m_row++ == 0;
    const QString target = ownFolder ? m_documents : m_home.path(QStringLiteral("Restored-%1").arg(m_row));
    QVERIFY(QDir().mkpath(target));
    bool partial = false;
    for (const QString &entry : before) {
        const QString path = entry.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign, so the text may hold further ones, and it
        // is empty for "/a/b/deep.txt=".
        const QString text = entry.section(QLatin1Char('='), 1);
        if (text == QLatin1String("partial")) {
            const QByteArray bytes = m_bytes.value(path);
            // For holiday.png this writes the first 10004 of its 20008 bytes.
            writeFile(target + path + QStringLiteral(".harvoboxdownload"), bytes.left(bytes.size() / 2));
            partial = true;
        } else {
            writeFile(target + path, text.toUtf8());
        }
    }
    // What must stay as it is: all that was there but the restore's own partial files.
    QMap<QString, QString> kept = diskFiles(target);
    // The loop steps in its body, because erase() already returns the entry after the one removed.
    // Partial files are then missing from the expected tree as well, so one left behind fails the
    // row.
    for (auto it = kept.begin(); it != kept.end();)
        it = it.key().endsWith(QLatin1String(".harvoboxdownload")) ? kept.erase(it) : it + 1;
    QMap<QString, QString> expected = kept;
    QStringList beside;
    for (const QString &entry : restored) {
        const QString landing = entry.section(QLatin1Char('='), 0, 0);
        const QString source
            = entry.contains(QLatin1Char('=')) ? entry.section(QLatin1Char('='), 1) : landing;
        // Catches a mistyped path in the table at once. Without it the expected hash would be an
        // empty string, and the row would fail only after the full wait.
        QVERIFY2(m_backedUp.contains(source), qPrintable(source));
        expected.insert(landing, m_backedUp.value(source));
        if (landing.contains(QLatin1String("(Conflicted")))
            beside << landing.section(QLatin1Char('/'), -1);
    }
    // The row into the backup folder expects no new files, yet the wizard still counts what was
    // chosen, two here. Counting the ticks works only while that row ticks files and no folder.
    const int files = ownFolder ? ticked.size() : restored.size();
    const int resumed = rangedDownloads();
    const int besideLines = m_home.log().count("files beside an existing file of their name");

    QVERIFY(m_driver.okWithin({ { "cmd", "wizard" } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    // Sent on each row, for off as well as on, so no row depends on the wizard's default or on the
    // choice of an earlier one.
    QVERIFY(m_driver.ok({ { "cmd", "deleted" }, { "on", includeDeleted } }));
    for (const QString &path : ticked)
        QVERIFY2(m_driver.okWithin({ { "cmd", "tick" }, { "path", path } }, 30000), qPrintable(path));
    // The info text appearing is the sign that the selection has been worked out, so Next is
    // pressed only after it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("info")).toString().isEmpty(), 10000);
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("selection")) } }));
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "next" } }));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_driver.wizard().value(QLatin1String("page")).toString(), QStringLiteral("targetPage"), 10000);

    // The folder is chosen in the folder dialog, as a user does.
    QVERIFY(m_driver.ok({ { "cmd", "browse" } }));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "choose" }, { "path", target } }));
    // The dialog must be closed before the wizard is used again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("target")) } }));
    QVERIFY(m_driver.okWithin({ { "cmd", "wbutton" }, { "name", "commit" } }, 10000));
    // Commit only prepares the restore. The Finish button becomes available when that is done, and
    // the summary read below is complete then.
    QTRY_VERIFY2_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("finish")).toBool(),
        qPrintable(m_driver.wizard().value(QLatin1String("summary")).toString()), 60000);
    const QString summary = m_driver.wizard().value(QLatin1String("summary")).toString();
    // The wording is plural for one file too: the row with a single deleted file expects "1
    // files".
    QVERIFY2(summary.startsWith(QString::number(files) + QStringLiteral(" files")), qPrintable(summary));
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("summary")) } }));
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "finish" } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);

    // Every file that was there stays whole all along, sampled until the restore is done.
    QString harmed;
    // Polls until the tree matches or 90 seconds are over. In the row into the backup folder the
    // tree matches from the first look, so there the checks after the job's end carry the weight.
    const bool done = QTest::qWaitFor(
        [&] {
            for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                // Once set, harmed stays set, so a file that was emptied or moved for a moment and
                // then put back still fails the row.
                if (md5Of(target + it.key()) != it.value())
                    harmed = it.key();
            }
            // The whole tree is compared, so a temporary download still lying in the target keeps
            // this false.
            return diskFiles(target) == expected;
        },
        90000);
    QVERIFY2(done,
        qPrintable(QStringList(diskFiles(target).keys()).join(QLatin1Char(',')) + QLatin1Char(' ')
            + m_driver.state().value(QLatin1String("status")).toString()));
    QVERIFY2(harmed.isEmpty(), qPrintable(harmed));
    // The job is done: its database is gone.
    const QString jobs = m_home.path(QStringLiteral("data/Harvo/HarvoClient/db/jobs"));
    // Gone only when the job has ended, which makes the comparison that follows a final one.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(jobs).entryList({ QStringLiteral("dljdb.*") }, QDir::Files).isEmpty(), 30000);
    // Compared again because the client could still have added or changed something between the
    // first match and the end of the job.
    QCOMPARE(diskFiles(target), expected);
    // Only the first conflict name of the table is looked for in the status line,
    // notes(Conflicted).md in the folder row. The tree comparison has already covered the others.
    if (!beside.isEmpty()) {
        // The result names where the restored files went.
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_driver.state().value(QLatin1String("status")).toString().contains(beside.first()),
            qPrintable(m_driver.state().value(QLatin1String("status")).toString()), 30000);
        QVERIFY(m_home.log().count("files beside an existing file of their name") > besideLines);
        QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("beside-%1").arg(m_row)) } }));
    } else {
        // A count above the earlier one would mean that a file was put beside another although its
        // name was free, or, in the backup folder, although the same file was there.
        QCOMPARE(m_home.log().count("files beside an existing file of their name"), besideLines);
    }
    // The half already there was taken up with a range, not fetched again.
    if (partial)
        QVERIFY2(rangedDownloads() > resumed, m_home.log().right(3000).constData());
    // Here the target is watched by the running backup, so a file moved away or replaced during
    // the restore could reach the service as a delete or a new revision.
    if (ownFolder) {
        // The backup saw nothing go: only the deletes made before are on the service.
        QStringList deletes
            = m_service.view(QStringLiteral("/_fake/deletes?user=demo&device=e2e-pc&mountpoint=Documents"));
        deletes.sort();
        QCOMPARE(deletes, QStringList({ QStringLiteral("/a/old.txt"), QStringLiteral("/gone.txt") }));
        QCOMPARE(held(false), diskFiles(m_documents));
    }
    // The name holds no row number, so each row writes to the same path and the picture of the
    // last one remains.
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("page-after")) } }));
}

// The expected lines are exact, with their four leading spaces and in the summary's own order:
// Welcome.txt comes before a/b/ although it is ticked second. A folder ends in a slash, a deleted
// file is marked as such, and the note on files left out is expected only when deleted files are
// off.
void tst_RestoreWizardFlow::summaryNamesTheChoice_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<bool>("includeDeleted");
    QTest::addColumn<QStringList>("sources"); // the summary's lines after "From:"

    const QString docs = QStringLiteral("e2e-pc/Documents/");
    QTest::newRow("folder and file of two folders")
        << QStringList { docs + QStringLiteral("a/b"), docs + QStringLiteral("Welcome.txt") } << false
        << QStringList { QStringLiteral("    e2e-pc/Documents/Welcome.txt"),
               QStringLiteral("    e2e-pc/Documents/a/b/"),
               QStringLiteral("Files deleted from these folders are left out.") };
    QTest::newRow("deleted file") << QStringList {
        docs + QStringLiteral("gone.txt")
    } << true << QStringList { QStringLiteral("    e2e-pc/Documents/gone.txt (deleted)") };
}

// What the summary names as the source, looked at and then cancelled.
void tst_RestoreWizardFlow::summaryNamesTheChoice()
{
    QFETCH(QStringList, ticked);
    QFETCH(bool, includeDeleted);
    QFETCH(QStringList, sources);
    QVERIFY(m_driver.okWithin({ { "cmd", "wizard" } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "deleted" }, { "on", includeDeleted } }));
    for (const QString &path : ticked)
        QVERIFY2(m_driver.okWithin({ { "cmd", "tick" }, { "path", path } }, 30000), qPrintable(path));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("info")).toString().isEmpty(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "next" } }));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_driver.wizard().value(QLatin1String("page")).toString(), QStringLiteral("targetPage"), 10000);
    // Named after the row and not numbered, so these folders never meet the Restored ones and must
    // still be empty at the end.
    const QString target
        = m_home.path(QStringLiteral("Summary-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(m_driver.ok({ { "cmd", "browse" } }));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "choose" }, { "path", target } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(m_driver.okWithin({ { "cmd", "wbutton" }, { "name", "commit" } }, 10000));
    QTRY_VERIFY2_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("finish")).toBool(),
        qPrintable(m_driver.wizard().value(QLatin1String("summary")).toString()), 60000);
    const QStringList lines
        = m_driver.wizard().value(QLatin1String("summary")).toString().split(QLatin1Char('\n'));
    // The first line holds the file count and the second is "From:". The size is tested first, so
    // a short summary fails with its text shown instead of being read past its end.
    QVERIFY2(
        lines.size() > 2 && lines.at(1) == QLatin1String("From:"), qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(2), sources);
    // Spaces in the row's name become hyphens in the file name, as in summary-deleted-file.
    QVERIFY(m_driver.ok({ { "cmd", "wgrab" },
        { "path",
            shot(QStringLiteral("summary-%1")
                     .arg(QString::fromLatin1(QTest::currentDataTag())
                              .replace(QLatin1Char(' '), QLatin1Char('-')))) } }));
    // Cancelled after the restore was prepared, the latest point at which the wizard can still be
    // left without starting it.
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "cancel" } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    const QString jobs = m_home.path(QStringLiteral("data/Harvo/HarvoClient/db/jobs"));
    // A cancelled restore must take its prepared job database with it, or it would also spoil the
    // same check in other rows.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(jobs).entryList({ QStringLiteral("dljdb.*") }, QDir::Files).isEmpty(), 30000);
    // Neither a restored file nor the start of a download may have reached the chosen folder.
    QVERIFY(QDir(target).isEmpty());
}

// Qt Test calls this after every row of both tests. After a row that ran to its end the wizard is
// closed already and nothing is done.
void tst_RestoreWizardFlow::cleanup()
{
    // A row that failed half-way leaves the wizard open for the next.
    if (m_driver.wizard().value(QLatin1String("open")).toBool()) {
        // The reply is not looked at, because the wait below decides whether the wizard really
        // closed.
        m_driver.ok({ { "cmd", "wbutton" }, { "name", "cancel" } });
        QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    }
}

// Asks the client to end by itself first and kills it only after 30 seconds. The state is checked
// because initTestCase may have failed before the client was started.
void tst_RestoreWizardFlow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(30000)) {
            m_client.kill();
            m_client.waitForFinished(5000);
        }
    }
}

// The test needs no window system for itself, since the windows belong to the client process. It
// still needs the application object that this macro creates, as shot() asks it for the build
// folder.
QTEST_GUILESS_MAIN(tst_RestoreWizardFlow)
#include "tst_restorewizardflow.moc"

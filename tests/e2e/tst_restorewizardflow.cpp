// Restores made with the restore wizard of the real client, driven as a user
// drives it: a folder, several files, a folder and a file together, and
// deleted files with "Include deleted files" on and off. The client backs a
// tree up to the fake service program once, two files are deleted, and each
// row restores its selection into a folder of its own, whose bytes must be
// what was backed up. Screenshots of each wizard page and of the restore page
// before and after go to the build folder.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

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

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    RestoreDriverClient m_driver;
    QMap<QString, QString> m_backedUp; // every file ever backed up, deleted ones too
    int m_row = 0;
};

QMap<QString, QString> tst_RestoreWizardFlow::held(bool deleted)
{
    return treeFiles(m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")
        + (deleted ? QStringLiteral("&deleted=1") : QString())));
}

QString tst_RestoreWizardFlow::shot(const QString &name) const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/restorewizard-%1.png").arg(name);
}

void tst_RestoreWizardFlow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    const QString documents = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));
    writeFile(documents + QStringLiteral("/Welcome.txt"), "Welcome to your backup.\n");
    QByteArray picture("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 20000; ++i)
        picture.append(char((i * 7919) >> 3));
    writeFile(documents + QStringLiteral("/holiday.png"), picture);
    writeFile(documents + QStringLiteral("/gone.txt"), "deleted at the top\n");
    writeFile(documents + QStringLiteral("/a/notes.md"), "# notes\n");
    writeFile(documents + QStringLiteral("/a/old.txt"), "deleted in a folder\n");
    writeFile(documents + QStringLiteral("/a/b/deep.txt"), "deep\n");
    m_backedUp = diskFiles(documents);

    QProcessEnvironment env = m_home.environment();
    m_driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setStandardOutputFile(m_home.path(QStringLiteral("client.out")));
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY2(m_driver.connected(60000), m_home.log().right(3000).constData());
    QTRY_COMPARE_WITH_TIMEOUT(held(false), m_backedUp, 120000);

    // Deleted on the disk, kept on the service as deleted.
    QVERIFY(QFile::remove(documents + QStringLiteral("/gone.txt")));
    QVERIFY(QFile::remove(documents + QStringLiteral("/a/old.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(held(false), diskFiles(documents), 180000);
    QCOMPARE(held(true).value(QStringLiteral("/gone.txt")),
        m_backedUp.value(QStringLiteral("/gone.txt")) + QStringLiteral(" deleted"));

    QVERIFY(m_driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QVERIFY2(m_driver.open(QStringLiteral("e2e-pc")), qPrintable(m_driver.rows().join(QLatin1Char(','))));
    QVERIFY(m_driver.open(QStringLiteral("Documents")));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.rows().contains(QStringLiteral("Welcome.txt")), 30000);
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("page-before")) } }));
}

void tst_RestoreWizardFlow::restoresTheSelection_data()
{
    QTest::addColumn<QStringList>("ticked"); // names from the top of the wizard's tree
    QTest::addColumn<bool>("includeDeleted");
    // Below the target, each with the backed-up file it holds when that has another path.
    QTest::addColumn<QStringList>("restored");

    const QString docs = QStringLiteral("e2e-pc/Documents/");
    QTest::newRow("folder") << QStringList { docs + QStringLiteral("a") } << false
                            << QStringList { QStringLiteral("/a/notes.md"), QStringLiteral("/a/b/deep.txt") };
    QTest::newRow("folder with its deleted files")
        << QStringList { docs + QStringLiteral("a") } << true
        << QStringList { QStringLiteral("/a/notes.md"), QStringLiteral("/a/old.txt"),
               QStringLiteral("/a/b/deep.txt") };
    QTest::newRow("several files") << QStringList {
        docs + QStringLiteral("Welcome.txt"), docs + QStringLiteral("holiday.png")
    } << false << QStringList { QStringLiteral("/Welcome.txt"), QStringLiteral("/holiday.png") };
    QTest::newRow("folder and file") << QStringList {
        docs + QStringLiteral("a/b"), docs + QStringLiteral("Welcome.txt")
    } << false << QStringList { QStringLiteral("/b/deep.txt=/a/b/deep.txt"), QStringLiteral("/Welcome.txt") };
    QTest::newRow("deleted file") << QStringList { docs + QStringLiteral("gone.txt") } << true
                                  << QStringList { QStringLiteral("/gone.txt") };
    // The whole backup folder, what was deleted left out.
    QTest::newRow("backup folder") << QStringList { docs.chopped(1) } << false
                                   << QStringList { QStringLiteral("/Documents/Welcome.txt=/Welcome.txt"),
                                          QStringLiteral("/Documents/holiday.png=/holiday.png"),
                                          QStringLiteral("/Documents/a/notes.md=/a/notes.md"),
                                          QStringLiteral("/Documents/a/b/deep.txt=/a/b/deep.txt") };
}

void tst_RestoreWizardFlow::restoresTheSelection()
{
    QFETCH(QStringList, ticked);
    QFETCH(bool, includeDeleted);
    QFETCH(QStringList, restored);
    const bool first = m_row++ == 0;
    QMap<QString, QString> expected;
    for (const QString &entry : restored) {
        const QString landing = entry.section(QLatin1Char('='), 0, 0);
        const QString source
            = entry.contains(QLatin1Char('=')) ? entry.section(QLatin1Char('='), 1) : landing;
        QVERIFY2(m_backedUp.contains(source), qPrintable(source));
        expected.insert(landing, m_backedUp.value(source));
    }

    QVERIFY(m_driver.okWithin({ { "cmd", "wizard" } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "deleted" }, { "on", includeDeleted } }));
    for (const QString &path : ticked)
        QVERIFY2(m_driver.okWithin({ { "cmd", "tick" }, { "path", path } }, 30000), qPrintable(path));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("info")).toString().isEmpty(), 10000);
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("selection")) } }));
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "next" } }));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_driver.wizard().value(QLatin1String("page")).toString(), QStringLiteral("targetPage"), 10000);

    // The folder is chosen in the folder dialog, as a user does.
    const QString target = m_home.path(QStringLiteral("Restored-%1").arg(m_row));
    QVERIFY(m_driver.ok({ { "cmd", "browse" } }));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(QDir().mkpath(target));
    QVERIFY(m_driver.ok({ { "cmd", "choose" }, { "path", target } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("target")) } }));
    QVERIFY(m_driver.okWithin({ { "cmd", "wbutton" }, { "name", "commit" } }, 10000));
    QTRY_VERIFY2_WITH_TIMEOUT(m_driver.wizard().value(QLatin1String("finish")).toBool(),
        qPrintable(m_driver.wizard().value(QLatin1String("summary")).toString()), 60000);
    const QString summary = m_driver.wizard().value(QLatin1String("summary")).toString();
    QVERIFY2(
        summary.startsWith(QString::number(expected.size()) + QStringLiteral(" files")), qPrintable(summary));
    if (first)
        QVERIFY(m_driver.ok({ { "cmd", "wgrab" }, { "path", shot(QStringLiteral("summary")) } }));
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "finish" } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);

    QTRY_VERIFY2_WITH_TIMEOUT(diskFiles(target) == expected,
        qPrintable(QStringList(diskFiles(target).keys()).join(QLatin1Char(',')) + QLatin1Char(' ')
            + m_driver.state().value(QLatin1String("status")).toString()),
        90000);
    // The job is done: its database is gone.
    const QString jobs = m_home.path(QStringLiteral("data/Harvo/HarvoClient/db/jobs"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(jobs).entryList({ QStringLiteral("dljdb.*") }, QDir::Files).isEmpty(), 30000);
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("page-after")) } }));
}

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
    QVERIFY2(
        lines.size() > 2 && lines.at(1) == QLatin1String("From:"), qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(2), sources);
    QVERIFY(m_driver.ok({ { "cmd", "wgrab" },
        { "path",
            shot(QStringLiteral("summary-%1")
                     .arg(QString::fromLatin1(QTest::currentDataTag())
                              .replace(QLatin1Char(' '), QLatin1Char('-')))) } }));
    QVERIFY(m_driver.ok({ { "cmd", "wbutton" }, { "name", "cancel" } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    const QString jobs = m_home.path(QStringLiteral("data/Harvo/HarvoClient/db/jobs"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(jobs).entryList({ QStringLiteral("dljdb.*") }, QDir::Files).isEmpty(), 30000);
    QVERIFY(QDir(target).isEmpty());
}

void tst_RestoreWizardFlow::cleanup()
{
    // A row that failed half-way leaves the wizard open for the next.
    if (m_driver.wizard().value(QLatin1String("open")).toBool()) {
        m_driver.ok({ { "cmd", "wbutton" }, { "name", "cancel" } });
        QTRY_VERIFY_WITH_TIMEOUT(!m_driver.wizard().value(QLatin1String("open")).toBool(), 10000);
    }
}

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

QTEST_GUILESS_MAIN(tst_RestoreWizardFlow)
#include "tst_restorewizardflow.moc"

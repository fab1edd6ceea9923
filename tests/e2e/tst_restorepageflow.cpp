// A restore as a user makes it: the real client, its files backed up to the
// fake service program, shows its main window; the restore page is clicked
// through to a file's details, one revision is downloaded into a folder
// chosen in the folder dialog, and the restored bytes must be what the
// service holds. A file already at the restored name is never touched: the
// restored one goes beside it, and the page says so. Screenshots of the page
// go to the build folder.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

#include <QFileInfo>

#include <memory>

namespace {

const QByteArray FirstWelcome("Welcome to your backup.\n");
const QByteArray SecondWelcome("Welcome to your backup. Changed since then.\n");
// The user's own file in the target folder, never backed up.
const QByteArray UsersOwn("My own notes, never backed up: keep them safe.\n");

QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

class tst_RestorePageFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void restoresARevision_data();
    void restoresARevision();
    void restoreEndsWithItsResult_data();
    void restoreEndsWithItsResult();
    void cleanup();
    void cleanupTestCase();

private:
    QMap<QString, QString> held();
    QString shot(const QString &name) const;

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    // A service, a home and a client of one row of restoreEndsWithItsResult.
    std::unique_ptr<FakeServiceProcess> m_rowService;
    std::unique_ptr<ClientHome> m_rowHome;
    QProcess m_rowClient;
    RestoreDriverClient m_driver;
    QString m_documents;
    QByteArray m_picture;
    int m_row = 0;
};

QMap<QString, QString> tst_RestorePageFlow::held()
{
    return treeFiles(
        m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

QString tst_RestorePageFlow::shot(const QString &name) const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/restorepage-%1.png").arg(name);
}

void tst_RestorePageFlow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    m_documents = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_documents);
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));
    writeFile(m_documents + QStringLiteral("/Welcome.txt"), FirstWelcome);
    m_picture = QByteArray("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 200000; ++i)
        m_picture.append(char((i * 7919) >> 3));
    writeFile(m_documents + QStringLiteral("/holiday.png"), m_picture);
    const QMap<QString, QString> original = diskFiles(m_documents);

    QProcessEnvironment env = m_home.environment();
    m_driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setStandardOutputFile(m_home.path(QStringLiteral("client.out")));
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY2(m_driver.connected(60000), m_home.log().right(3000).constData());
    QTRY_COMPARE_WITH_TIMEOUT(held(), original, 120000);
    // A second revision of Welcome.txt: the first stays on the service as an older one.
    writeFile(m_documents + QStringLiteral("/Welcome.txt"), SecondWelcome);
    QTRY_COMPARE_WITH_TIMEOUT(held().value(QStringLiteral("/Welcome.txt")), md5(SecondWelcome), 120000);

    QVERIFY(m_driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_driver.state().value(QLatin1String("page")).toString(), QStringLiteral("Restore"), 10000);
    QVERIFY2(m_driver.open(QStringLiteral("e2e-pc")), qPrintable(m_driver.rows().join(QLatin1Char(','))));
    QVERIFY2(m_driver.open(QStringLiteral("Documents")),
        qPrintable(m_driver.rows().join(QLatin1Char(','))
            + m_driver.state().value(QLatin1String("status")).toString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.rows().contains(QStringLiteral("Welcome.txt")), 30000);
    // Each file shows when it was last modified, as its upload told the service.
    const QJsonObject listed = m_driver.state();
    const QJsonArray names = listed.value(QLatin1String("rows")).toArray();
    const QJsonArray modified = listed.value(QLatin1String("modified")).toArray();
    const QString year = QString::number(
        QFileInfo(m_documents + QStringLiteral("/Welcome.txt")).lastModified().date().year() % 100);
    for (int row = 0; row < names.size(); ++row) {
        if (names.at(row).toString() == QLatin1String(".."))
            continue;
        const QString when = modified.at(row).toString();
        QVERIFY2(when.contains(year), qPrintable(names.at(row).toString() + QStringLiteral(": ") + when));
    }
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("before")) } }));
}

void tst_RestorePageFlow::restoresARevision_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("revision"); // row of the details' revision list, newest first
    QTest::addColumn<bool>("ownFolder"); // into the backup folder itself, else a new folder
    // What the target holds of that name before: "" nothing, "user" the user's
    // own file, "partial" the first half of the restore's own download.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("landing"); // where the restored bytes end up

    QTest::newRow("empty target") << QStringLiteral("holiday.png") << 0 << false << QString()
                                  << QStringLiteral("holiday.png");
    QTest::newRow("a file of that name never backed up")
        << QStringLiteral("Welcome.txt") << 0 << false << QStringLiteral("user")
        << QStringLiteral("Welcome(Conflicted).txt");
    QTest::newRow("an older revision into its own folder") << QStringLiteral(
        "Welcome.txt") << 1 << true << QString() << QStringLiteral("Welcome(Conflicted).txt");
    QTest::newRow("its own partial download is resumed")
        << QStringLiteral("holiday.png") << 0 << false << QStringLiteral("partial")
        << QStringLiteral("holiday.png");
}

void tst_RestorePageFlow::restoresARevision()
{
    QFETCH(QString, name);
    QFETCH(int, revision);
    QFETCH(bool, ownFolder);
    QFETCH(QString, before);
    QFETCH(QString, landing);
    ++m_row;

    const QByteArray restoredBytes
        = name == QLatin1String("holiday.png") ? m_picture : (revision == 0 ? SecondWelcome : FirstWelcome);
    const QString target = ownFolder ? m_documents : m_home.path(QStringLiteral("Restored-%1").arg(m_row));
    QVERIFY(QDir().mkpath(target));
    const QString named = target + QLatin1Char('/') + name;
    if (before == QLatin1String("user"))
        writeFile(named, UsersOwn);
    else if (before == QLatin1String("partial"))
        writeFile(named + QStringLiteral(".harvoboxdownload"), restoredBytes.left(restoredBytes.size() / 2));
    // What must stay as it is: everything in the folder but the restored file.
    QMap<QString, QString> kept = diskFiles(target);
    kept.remove(QStringLiteral("/") + name + QStringLiteral(".harvoboxdownload"));
    const auto resumes = [this, &name] {
        // The transfer's log line holds the status of the reply: 206 for a range.
        int n = 0;
        for (const QByteArray &line : m_home.log().split('\n')) {
            if (line.contains("][206] ") && line.contains(QByteArray("/") + name.toUtf8() + "?")
                && line.contains("mode=bin"))
                ++n;
        }
        return n;
    };
    const int resumed = resumes();
    const int besideLines = m_home.log().count("files beside an existing file of their name");

    QVERIFY2(m_driver.open(name), qPrintable(name));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.state().value(QLatin1String("details")).toBool(), 10000);
    // The revisions, and their Download buttons, arrive from the service.
    QVERIFY2(m_driver.okWithin({ { "cmd", "download" }, { "row", revision } }, 30000), qPrintable(name));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(m_driver.ok({ { "cmd", "choose" }, { "path", target } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    const QString status = m_driver.state().value(QLatin1String("status")).toString();
    QVERIFY2(!status.startsWith(QLatin1String("Could not")), qPrintable(status));

    // Until the restored bytes are in place, every file that was there stays
    // whole, sampled all along: none is emptied, resumed into or moved away.
    const QString restored = target + QLatin1Char('/') + landing;
    QString harmed;
    const bool done = QTest::qWaitFor(
        [&] {
            for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                if (md5Of(target + it.key()) != it.value())
                    harmed = it.key();
            }
            return md5Of(restored) == md5(restoredBytes);
        },
        90000);
    QVERIFY2(done,
        qPrintable(QStringList(diskFiles(target).keys()).join(QLatin1Char(',')) + QLatin1Char(' ')
            + QString::fromUtf8(m_home.log().right(3000))));
    QVERIFY2(harmed.isEmpty(), qPrintable(harmed));
    // The job is done: its database is gone, and nothing but the restored file was added.
    const QString jobs = m_home.path(QStringLiteral("data/Harvo/HarvoClient/db/jobs"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(jobs).entryList({ QStringLiteral("dljdb.*") }, QDir::Files).isEmpty(), 30000);
    QMap<QString, QString> expected = kept;
    expected.insert(QLatin1Char('/') + landing, md5(restoredBytes));
    QCOMPARE(diskFiles(target), expected);

    const bool beside = landing != name;
    if (beside) {
        // The result names the file kept and where the restored one went.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_driver.state().value(QLatin1String("status")).toString().contains(landing), 30000);
        QVERIFY(m_home.log().count("files beside an existing file of their name") > besideLines);
        QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("beside-%1").arg(m_row)) } }));
    } else {
        QVERIFY(m_home.log().count("files beside an existing file of their name") == besideLines);
    }
    if (before == QLatin1String("partial")) {
        // The half already there was taken up, not fetched again.
        QVERIFY2(resumes() > resumed, m_home.log().right(3000).constData());
    }
    if (ownFolder) {
        // The backup takes the restored copy up as a new file and never
        // saw the current one go.
        QTRY_COMPARE_WITH_TIMEOUT(held().value(QLatin1Char('/') + landing), md5(restoredBytes), 120000);
        QCOMPARE(held().value(QLatin1Char('/') + name), md5(SecondWelcome));
        const QStringList deletes
            = m_service.view(QStringLiteral("/_fake/deletes?user=demo&device=e2e-pc&mountpoint=Documents"));
        QVERIFY2(deletes.isEmpty(), qPrintable(deletes.join(QLatin1Char(','))));
        // Nor was the restore's temporary file ever sent up.
        const QStringList uploads = m_service.view(QStringLiteral("/_fake/uploads"));
        QVERIFY(!uploads.isEmpty());
        for (const QString &upload : uploads)
            QVERIFY2(!upload.endsWith(QLatin1String(".harvoboxdownload")), qPrintable(upload));
    }
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("after-%1").arg(m_row)) } }));
}

void tst_RestorePageFlow::cleanup()
{
    if (m_rowClient.state() != QProcess::NotRunning) {
        m_rowClient.terminate();
        if (!m_rowClient.waitForFinished(30000)) {
            m_rowClient.kill();
            m_rowClient.waitForFinished(5000);
        }
    }
    m_rowService.reset();
    m_rowHome.reset();
}

void tst_RestorePageFlow::restoreEndsWithItsResult_data()
{
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("status"); // the page's status line, %1 the target folder
    QTest::addColumn<QString>("tray");
    QTest::addColumn<bool>("statusPageWarns");
    QTest::newRow("done") << false << QStringLiteral("Restored 1 file to %1")
                          << QStringLiteral(
                                 "Notification Download completed! - 1 files 24 Bytes was downloaded")
                          << false;
    // Every attempt fails until the worker gives up on the file.
    QTest::newRow("failed") << true << QStringLiteral("Could not restore 1 file to %1: ")
                            << QStringLiteral("Notification Restore failed - Could not restore 1 file to ")
                            << true;
}

void tst_RestorePageFlow::restoreEndsWithItsResult()
{
    QFETCH(bool, fail);
    QFETCH(QString, status);
    QFETCH(QString, tray);
    QFETCH(bool, statusPageWarns);
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    m_rowService = std::make_unique<FakeServiceProcess>();
    m_rowHome = std::make_unique<ClientHome>();
    FakeServiceProcess &service = *m_rowService;
    ClientHome &home = *m_rowHome;
    QVERIFY(service.start());
    const QString documents = home.path(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    const int code = home.setUpUnattended(service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(home.log().right(6000))));
    writeFile(documents + QStringLiteral("/Welcome.txt"), "Welcome to your backup.\n");

    RestoreDriverClient driver;
    QProcessEnvironment env = home.environment();
    driver.addWindowed(&env);
    m_rowClient.setProcessEnvironment(env);
    m_rowClient.setProcessChannelMode(QProcess::MergedChannels);
    const QString output = home.path(QStringLiteral("client.out"));
    m_rowClient.setStandardOutputFile(output);
    m_rowClient.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_rowClient.waitForStarted(10000));
    QVERIFY2(driver.connected(60000), home.log().right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        treeFiles(service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")))
            .contains(QStringLiteral("/Welcome.txt")),
        120000);
    if (fail)
        QVERIFY(service.post(QStringLiteral("/_fake/fail?download=Welcome.txt&count=-1")));

    QVERIFY(driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QVERIFY(driver.open(QStringLiteral("e2e-pc")));
    QVERIFY(driver.open(QStringLiteral("Documents")));
    QVERIFY(driver.open(QStringLiteral("Welcome.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("details")).toBool(), 10000);
    QVERIFY(driver.okWithin({ { "cmd", "download" }, { "row", 0 } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    const QString target = home.path(QStringLiteral("Restored"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(driver.ok({ { "cmd", "choose" }, { "path", target } }));

    const auto statusPage
        = [&driver] { return driver.state().value(QLatin1String("statusPage")).toString(); };
    const auto jobStatus = [&driver] {
        const QJsonArray rows = driver.command({ { "cmd", "jobs" } }).value(QLatin1String("jobs")).toArray();
        return rows.isEmpty()
            ? QString()
            : rows.at(0).toObject().value(QLatin1String("cells")).toArray().at(6).toString();
    };
    if (fail) {
        // While the file waits for its next attempt the window and the status page say so.
        QVERIFY(driver.okWithin({ { "cmd", "jobs" } }, 10000));
        QTRY_VERIFY2_WITH_TIMEOUT(
            jobStatus().startsWith(QLatin1String("Retrying failed files: ")), qPrintable(jobStatus()), 60000);
        QCOMPARE(statusPage(), QStringLiteral("A restore failed. See Restore jobs..."));
    }

    // The status line goes from "Restoring ..." to the result; a failure
    // comes after the last of five attempts, 30 seconds apart.
    const QString expected = status.arg(QDir::toNativeSeparators(target));
    const auto line = [&driver] { return driver.state().value(QLatin1String("status")).toString(); };
    QTRY_VERIFY2_WITH_TIMEOUT(line().startsWith(expected),
        qPrintable(line() + QLatin1Char('\n') + QString::fromUtf8(home.log().right(3000))), 300000);
    if (fail)
        QVERIFY2(line().size() > expected.size(), qPrintable(line())); // the reason follows
    else
        QCOMPARE(md5Of(target + QStringLiteral("/Welcome.txt")),
            md5Of(documents + QStringLiteral("/Welcome.txt")));

    // The restore-jobs window keeps the job with the same result, finished.
    QVERIFY(driver.okWithin({ { "cmd", "jobs" } }, 10000));
    const QJsonArray jobs = driver.command({ { "cmd", "jobs" } }).value(QLatin1String("jobs")).toArray();
    QCOMPARE(jobs.size(), 1);
    const QJsonObject job = jobs.at(0).toObject();
    const QJsonArray cells = job.value(QLatin1String("cells")).toArray();
    QCOMPARE(cells.at(6).toString(),
        fail ? QStringLiteral("Failed: ") + line().mid(expected.size()) : QStringLiteral("Done: 1 file"));
    qInfo("status line: %s", qPrintable(line()));
    QCOMPARE(cells.at(3).toString().startsWith(QLatin1String("0 ")), fail);
    QCOMPARE(job.value(QLatin1String("abort")).toBool(), false);
    QCOMPARE(job.value(QLatin1String("clear")).toBool(), true);
    const QString shots = QCoreApplication::applicationDirPath();
    QVERIFY(driver.ok({ { "cmd", "grab" },
        { "path",
            shots + QStringLiteral("/restorepage-%1.png").arg(QLatin1String(QTest::currentDataTag())) } }));
    QVERIFY(driver.ok({ { "cmd", "jgrab" },
        { "path",
            shots + QStringLiteral("/restorejobs-%1.png").arg(QLatin1String(QTest::currentDataTag())) } }));

    // The tray tells the result, and the status page no longer says all is well.
    const auto told = [&] {
        QFile out(output);
        const QByteArray said = home.log() + (out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray());
        return QString::fromUtf8(said).contains(tray);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        told(), qPrintable(tray + QLatin1Char('\n') + QString::fromUtf8(home.log().right(2000))), 10000);
    QVERIFY(driver.okWithin({ { "cmd", "page" }, { "name", "Status" } }, 10000));
    if (statusPageWarns)
        QTRY_COMPARE_WITH_TIMEOUT(
            statusPage(), QStringLiteral("A restore failed. See Restore jobs..."), 10000);
    else
        QVERIFY2(!statusPage().contains(QLatin1String("failed")), qPrintable(statusPage()));
}

void tst_RestorePageFlow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(30000)) {
            m_client.kill();
            m_client.waitForFinished(5000);
        }
    }
}

QTEST_GUILESS_MAIN(tst_RestorePageFlow)
#include "tst_restorepageflow.moc"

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
    void cleanupTestCase();

private:
    QMap<QString, QString> held();
    QString shot(const QString &name) const;

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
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

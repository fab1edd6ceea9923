// Backup files whose upload failed are sent again while the client runs: the
// fake service program misbehaves on the upload interface for a while, in one
// way per row, and the files written meanwhile must end on the service without
// a restart; while they wait, the status page and the tray say so.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"
#include "tablerow.h"

#include <QSettings>

#include <csignal>

namespace {

// The retry delay after the last failure, shortened from ten minutes.
const QString RetryMs = QStringLiteral("4000");

const QStringList Burst { QStringLiteral("/burst/one.txt"), QStringLiteral("/burst/two.txt"),
    QStringLiteral("/burst/sub/three.txt") };

} // namespace

class tst_BackupRetry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failedUploadsAreRetried_data();
    void failedUploadsAreRetried();
    void outageIsShown();
    void cleanupTestCase();

private:
    // The fake and a client set up against it, started with the window open.
    void startClient(bool tls = false);
    QMap<QString, QString> held();
    QJsonObject pageStatus() { return m_driver.command({ { "cmd", "status" } }); }
    QString stateLine() { return pageStatus().value(QLatin1String("statusState")).toString(); }
    // The page's state line and the tray's first line both hold text, read at once.
    bool bothSay(const QString &text);
    bool burstHeld();
    QString shot(const QString &name) const;
    // The page, the service's tree (not while it is frozen) and the log's end.
    QString describe();
    // Where a slow run spent its time, should it reach the function's limit.
    void reached(const char *step) const
    {
        qInfo("%s after %lld s", step, m_started.isValid() ? m_started.elapsed() / 1000 : -1LL);
    }

    QElapsedTimer m_started;
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    RestoreDriverClient m_driver;
    QString m_root;
    bool m_frozen = false;
};

void tst_BackupRetry::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
}

void tst_BackupRetry::startClient(bool tls)
{
    m_started.start();
    QVERIFY(m_service.start(tls));
    if (tls)
        m_home.setExtraCa(m_service.caFile());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home.setUpUnattended(m_service.host());
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                       .arg(code)
                       .arg(QString::fromUtf8(m_home.log().right(6000)))));
    ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    ini.sync();
    QProcessEnvironment env = m_home.environment();
    env.insert(QStringLiteral("HARVO_UPLOAD_RETRY_MS"), RetryMs);
    m_driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY(m_driver.connected(30000));
    reached("client started");
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().contains("starting backup"), 60000);
    // Backing up works before anything goes wrong.
    writeFile(m_root + QStringLiteral("/before.txt"), "written before the fault\n");
    QTRY_VERIFY_WITH_TIMEOUT(held().contains(QStringLiteral("/before.txt")), 120000);
    reached("first file held");
}

QMap<QString, QString> tst_BackupRetry::held()
{
    return treeFiles(
        m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

bool tst_BackupRetry::bothSay(const QString &text)
{
    const QJsonObject now = pageStatus();
    return now.value(QLatin1String("statusState")).toString().contains(text)
        && now.value(QLatin1String("tray")).toString().contains(text);
}

bool tst_BackupRetry::burstHeld()
{
    const QMap<QString, QString> files = held();
    for (const QString &path : Burst) {
        if (files.value(path) != md5Of(m_root + path))
            return false;
    }
    return true;
}

QString tst_BackupRetry::shot(const QString &name) const
{
    // On a real X server (xvfb-run) beside the offscreen one of the same row.
    const QString display = qEnvironmentVariableIsEmpty("DISPLAY") ? QString() : QStringLiteral("-x11");
    return QDir::currentPath() + QStringLiteral("/backupretry-") + name + display + QStringLiteral(".png");
}

QString tst_BackupRetry::describe()
{
    const QJsonObject s = pageStatus();
    // A frozen service answers nothing: each look would wait out its limit.
    const QString tree = m_frozen ? QStringLiteral("(service frozen)")
                                  : QStringList(held().keys()).join(QLatin1Char(' '));
    return QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact)) + QLatin1Char('\n') + tree
        + QLatin1Char('\n')
        + QString::fromUtf8(m_home.log().right(8000));
}

namespace {

// One fault of the service a row; CTest names each row (tests/e2e/CMakeLists.txt).
struct FaultRow
{
    const char *tag;
    const char *fault;
    const char *step;
    int status;
    const char *told; // what the log names as the failure
};

const FaultRow FaultRows[] = {
    { "status_500", "status", "allocate", 500, "code:500 xid:" },
    { "status_503", "bare", "allocate", 503, "The service answered HTTP 503 to the allocate request" },
    { "truncated_json", "truncated", "allocate", 0, "The service gave no usable upload address" },
    { "wrong_content_length", "length", "allocate", 0, "The service gave no usable upload address" },
    { "closed_connection", "closed", "any", 0, "Connection reset" },
    { "redirect_loop", "redirect", "allocate", 0, "The service answered HTTP 302 to the allocate request" },
    { "random_body", "random", "allocate", 0, "The service gave no usable upload address" },
    { "data_500", "bare", "data", 500, "The service answered HTTP 500 to the data request" },
    { "stall", "stall", "allocate", 0, "Error::Timeout" },
};

} // namespace

void tst_BackupRetry::failedUploadsAreRetried_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QStringList rows;
    for (const FaultRow &row : FaultRows) {
        QTest::newRow(row.tag) << QString::fromLatin1(row.fault) << QString::fromLatin1(row.step)
                               << row.status << QString::fromLatin1(row.told);
        rows << QLatin1String(row.tag);
    }
    failUnknownRow(QStringLiteral("failedUploadsAreRetried"), rows);
}

void tst_BackupRetry::failedUploadsAreRetried()
{
    // Each row is a test of its own (tst_backupretry_<row>), run in parallel.
    if (rowRunsApart(QStringLiteral("failedUploadsAreRetried")))
        return;
    QFETCH(QString, fault);
    QFETCH(QString, step);
    QFETCH(int, status);
    QFETCH(QString, told);
    startClient();
    if (QTest::currentTestFailed())
        return;

    // A burst of the fault on every upload below /burst/.
    // Long enough for the files to be scanned and fail on a busy machine.
    const int faultSeconds = 30;
    QString query = QStringLiteral("/_fake/fail?upload=/burst/&fault=%1&step=%2&seconds=%3")
                        .arg(fault, step)
                        .arg(faultSeconds);
    if (status)
        query += QStringLiteral("&status=%1").arg(status);
    QVERIFY(m_service.post(query));
    QElapsedTimer burst;
    burst.start();
    for (const QString &path : Burst)
        writeFile(m_root + path, ("written during the fault: " + path).toUtf8());

    // While they wait, the status page and the tray say so.
    // ("1 file waits for a retry", "3 files wait for a retry", "The service cannot be reached. 3 files ...")
    QTRY_VERIFY2_WITH_TIMEOUT(bothSay(QStringLiteral("for a retry")), qPrintable(describe()), 150000);
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QTest::currentDataTag()) } }));
    QVERIFY2(m_home.log().contains(("Detected upload error: " + m_root + "/burst/").toUtf8()),
        qPrintable(describe()));
    QVERIFY2(m_home.log().contains(told.toUtf8()), qPrintable(describe()));
    // The tray's message says so too, not "Backup completed".
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_home.log().contains("Notification Backup incomplete"), qPrintable(describe()), 30000);

    // Then, with the client running, they reach the service.
    QTRY_VERIFY2_WITH_TIMEOUT(burstHeld(), qPrintable(describe()), 180000);
    QCOMPARE(m_client.state(), QProcess::Running);
    QVERIFY2(burst.elapsed() > faultSeconds * 1000 || fault != QLatin1String("status"),
        "the files were on the service before the fault ended");
    // And nothing waits any more.
    QTRY_VERIFY2_WITH_TIMEOUT(!stateLine().contains(QLatin1String("retry")), qPrintable(describe()), 60000);
}

// The service frozen while a file goes up: the page and the tray say that it
// cannot be reached, not "Backing up..." in green, until it answers again.
void tst_BackupRetry::outageIsShown()
{
    startClient();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(::kill(pid_t(m_service.processId()), SIGSTOP) == 0);
    m_frozen = true;
    writeFile(m_root + QStringLiteral("/during.txt"), "written during the outage\n");
    // The upload's time limit is a minute of silence. Waited for with
    // qWaitFor: a failed QTRY waits twice its limit again before it reports,
    // which here would pass the function's limit and lose the message.
    if (!QTest::qWaitFor([this] { return bothSay(QStringLiteral("cannot be reached")); }, 150000))
        QFAIL(qPrintable(describe()));
    reached("outage shown");
    // It stays so while the service is away.
    QVERIFY2(pageStatus().value(QLatin1String("colour")).toString() != QLatin1String("#2e9e4f"),
        qPrintable(describe()));
    QVERIFY(m_driver.ok({ { "cmd", "grab" }, { "path", shot(QStringLiteral("outage")) } }));
    QVERIFY(::kill(pid_t(m_service.processId()), SIGCONT) == 0);
    m_frozen = false;

    if (!QTest::qWaitFor([this] { return held().contains(QStringLiteral("/during.txt")); }, 180000))
        QFAIL(qPrintable(describe()));
    reached("file of the outage held");
    if (!QTest::qWaitFor([this] { return !stateLine().contains(QLatin1String("cannot be reached")); }, 60000))
        QFAIL(qPrintable(describe()));
    QTRY_COMPARE_WITH_TIMEOUT(
        pageStatus().value(QLatin1String("colour")).toString(), QStringLiteral("#2e9e4f"), 30000);
}

void tst_BackupRetry::cleanupTestCase()
{
    if (m_frozen)
        ::kill(pid_t(m_service.processId()), SIGCONT);
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
        m_client.waitForFinished(5000);
    }
}

QTEST_GUILESS_MAIN(tst_BackupRetry)
#include "tst_backupretry.moc"

// The client reset: the sign-out, the helper started with an argument list
// (recorded), paths that are not this installation's older database or
// settings refused, and the real helper ending a stand-in client by its id,
// removing the older database and the settings (leaving the other databases,
// the logs and the crash dumps) and starting it fresh.
#include "../../auth/authtestsupport.h"
#include "hcsettings.h"
#include "reset/resetharvoevent.h"
#include "reset/resetlauncher.h"
#include "reset/resetplan.h"
#include "shellfolder.h"
#include "tokens/store.h"
#include "whitelabel.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <sys/stat.h>

namespace {

// Keeps each launch as one flat list with the program at index 0 and its arguments from index 1,
// and reports success without starting a process.
class RecordingLauncher : public ResetLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        launches.append(QStringList { program } + arguments);
        return true;
    }
    QList<QStringList> launches;
};

// A file that cannot be opened reads as empty, so callers can poll for content before the file
// exists.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Most tests put a recording launcher in place of the real one and look at what would have been
// started. Only theHelperEndsOnlyThisClientAndStartsItFresh() runs the script itself, with
// processes it starts for that purpose.
class tst_ClientReset : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void doResetSignsOutAndStartsTheHelper();
    void aSecondResetWritesTheSameHelperAgain();
    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
    void theHelperEndsOnlyThisClientAndStartsItFresh();
    void theResetSignsOutBeforeTheHelperStarts();
    void aSignOutThatNeverAnswersStillResets();

private:
    // The sign-in component with alice's stored token of the provider.
    bool startSignIn(authtest::Provider &provider, const hauth::token &stored);

    std::shared_ptr<RecordingLauncher> m_launcher;
};

void tst_ClientReset::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("ClientReset");
}

// A new launcher for each test starts with an empty list, so launch counts never include those of
// an earlier test.
void tst_ClientReset::init()
{
    m_launcher = std::make_shared<RecordingLauncher>();
    ResetLauncher::setInstance(m_launcher);
}

// Runs after a failed test too, so the 300 ms limit of one test, its sign-in store and its
// launcher do not reach the next.
void tst_ClientReset::cleanup()
{
    hauth::store::shutdown();
    resetHarvoEvent::setSignOutLimitMs(30000);
    ResetLauncher::setInstance(nullptr);
}

// Puts the stored token into an in-memory storage, registers a manager that reads from it and
// waits until the token is loaded. Returns false if the signal does not come within 10 seconds or
// reports a failed load.
bool tst_ClientReset::startSignIn(authtest::Provider &provider, const hauth::token &stored)
{
    auto storage = std::make_shared<authtest::MemoryStorage>();
    storage->values.insert(hauth::manager::TokenKey, stored.to_json());
    provider.installMaintainer();
    hauth::manager::timing timing;
    timing.network.post_timeout_ms = 20000;
    // The read and write callbacks each hold a share of the storage, which therefore outlives this
    // function for as long as they are kept.
    auto manager = hauth::register_metatypes([storage](const QString &k) { return storage->read(k); },
        [storage](const QString &k, const QByteArray &b) { storage->write(k, b); },
        [] {
            auto c = std::make_shared<hauth::credentials>();
            c->username = "alice";
            return c;
        },
        provider.config(), timing);
    // The manager emits on its own thread: take the signal queued onto this one.
    std::optional<bool> loaded;
    // As the context object it makes the lambda run on this thread, where loaded is also read.
    // Declared after loaded, it is destroyed first, which cuts the connection before the captured
    // reference dies.
    QObject receiver;
    connect(
        manager.get(), &hauth::manager::initial_token_loaded, &receiver, [&loaded](bool ok) { loaded = ok; });
    // Initialized only after the connection is made, so a signal emitted early is not missed.
    hauth::store::initialize();
    return QTest::qWaitFor([&loaded] { return loaded.has_value(); }, 10000) && *loaded;
}

void tst_ClientReset::theResetSignsOutBeforeTheHelperStarts()
{
    authtest::Provider provider;
    QVERIFY(provider.start());
    const hauth::token stored = authtest::providerToken(provider, "alice");
    QVERIFY(startSignIn(provider, stored));
    // Starts as true, so the test also fails if the launcher never takes its sample.
    bool liveAtLaunch = true;
    struct Watching : RecordingLauncher
    {
        std::function<void()> before;
        bool startDetached(const QString &program, const QStringList &arguments) override
        {
            // The token is sampled before the launch is recorded, so once the list has one entry
            // the sample has been taken.
            before();
            return RecordingLauncher::startDetached(program, arguments);
        }
    };
    auto launcher = std::make_shared<Watching>();
    launcher->before = [&] { liveAtLaunch = provider.oidc->isRefreshTokenLive(stored.refresh_token); };
    // Replaces the launcher that init() installed, so m_launcher stays empty in this test.
    ResetLauncher::setInstance(launcher);
    resetHarvoEvent::doReset();
    QTRY_COMPARE_WITH_TIMEOUT(launcher->launches.size(), 1, 15000);
    QVERIFY(!liveAtLaunch); // signed out at the service first
}

void tst_ClientReset::aSignOutThatNeverAnswersStillResets()
{
    authtest::Provider provider;
    QVERIFY(provider.start());
    // The logout request gets a stalled reply, which leaves the time limit as the way on to the
    // helper.
    provider.service.route(
        "POST", "/auth/realms/harvobox/protocol/openid-connect/logout", FakeReply::stalled());
    QVERIFY(startSignIn(provider, authtest::providerToken(provider, "alice")));
    resetHarvoEvent::setSignOutLimitMs(300); // the limit is the subject here
    resetHarvoEvent::doReset();
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher->launches.size(), 1, 10000);
    // Leaves time for a second launch, which would show if both the limit and the sign-out led to
    // the helper.
    QTest::qWait(100);
    QCOMPARE(m_launcher->launches.size(), 1);
}

// No sign-in is started here. The recorded launch is checked by position: shell, script, process
// id, program, settings file, then the data files.
void tst_ClientReset::doResetSignsOutAndStartsTheHelper()
{
    resetHarvoEvent::doReset();
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher->launches.size(), 1, 10000);
    QVERIFY(platform::cleared_shell_folders().contains(WhiteLabel::instance()->shellFolderClsid()));
    const QStringList launch = m_launcher->launches.first();
    const QString script = HCSettings::instance()->tempDir() + "/" + ResetPlan::scriptName();
    QCOMPARE(launch.mid(0, 2), QStringList({ "/bin/sh", script }));
    QCOMPARE(launch.at(2), QString::number(QCoreApplication::applicationPid()));
    QCOMPARE(launch.at(3), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QCOMPARE(launch.at(4), HCSettings::instance()->filePath());
    // Takes everything from index 5 on, so an additional data file would fail the comparison as
    // well.
    QCOMPARE(launch.mid(5), QStringList({ app_dir_path() + "/db/main.db" }));
    QCOMPARE(contentOf(script), ResetPlan::script());
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(script).constData(), &st), 0);
    // The mask keeps the nine permission bits: a regular file with mode 0100700 gives 0700, access
    // for the owner alone.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(::stat(QFile::encodeName(HCSettings::instance()->tempDir()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // Nothing else is started, also not later.
    QTest::qWait(100);
    QCOMPARE(m_launcher->launches.size(), 1);
}

void tst_ClientReset::aSecondResetWritesTheSameHelperAgain()
{
    const QString script = HCSettings::instance()->tempDir() + "/" + ResetPlan::scriptName();
    {
        // The block closes the stale file, and so flushes it, before the first reset writes to the
        // same path.
        QDir().mkpath(QFileInfo(script).path());
        QFile stale(script);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(10000, '#')); // longer than the helper: replaced, not written over
    }
    QCOMPARE(startResetScript().code(), Error::NoError);
    QCOMPARE(startResetScript().code(), Error::NoError);
    QCOMPARE(contentOf(script), ResetPlan::script());
    QCOMPARE(m_launcher->launches.size(), 2);
    QCOMPARE(m_launcher->launches.at(0), m_launcher->launches.at(1));
}

// Each row spoils one of the two values and keeps the other valid, so a refusal can be traced to
// that value.
void tst_ClientReset::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("data");
    const QString ini = HCSettings::instance()->filePath();
    const QString own = app_dir_path();
    const QString old = own + "/db/main.db";
    QTest::newRow("the root") << ini << "/";
    QTest::newRow("the home folder") << ini << QDir::homePath();
    QTest::newRow("the whole data folder") << ini << own;
    QTest::newRow("another database") << ini << own + "/db/mm.db";
    QTest::newRow("another program's") << ini << QFileInfo(own).path() + "/Other/db/main.db";
    QTest::newRow("relative") << ini << "HarvoTest/ClientReset/db/main.db";
    // A path with a .. step is refused as written, even though it comes back down into a
    // ClientReset folder.
    QTest::newRow("not clean") << ini << own + "/../ClientReset/db/main.db";
    // The test turns the empty text into an empty list, so this row covers a plan without data
    // files.
    QTest::newRow("no data file") << ini << "";
    QTest::newRow("another settings file") << "/etc/passwd" << old;
}

void tst_ClientReset::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, settings);
    QFETCH(QString, data);
    ResetPlan plan = ResetPlan::current();
    // The untouched plan has to pass first; otherwise the refusal below could have a cause other
    // than the row.
    QVERIFY(plan.refusal().isEmpty());
    plan.settingsFile = settings;
    plan.dataFiles = data.isEmpty() ? QStringList() : QStringList { data };
    QVERIFY(!plan.refusal().isEmpty());
    // start() must refuse by itself too, without the caller having asked refusal() before.
    QCOMPARE(plan.start(*m_launcher).code(), Error::InvalidRequest);
    QVERIFY(m_launcher->launches.isEmpty());
}

// Runs the real script under /bin/sh against a test program standing in for the client. Settings,
// script and marker lie in a temporary folder, while the databases and logs lie in the data folder
// of this test application.
void tst_ClientReset::theHelperEndsOnlyThisClientAndStartsItFresh()
{
    QTemporaryDir root;
    const QString program = QFileInfo(QStringLiteral(HARVO_TESTCHILD)).canonicalFilePath();
    const QString marker = root.path() + "/marker";
    // This client's own data folder, as the reset of the running client names it.
    const QString data = app_dir_path();
    const QString old = data + "/db/main.db";
    const QString sibling = QFileInfo(data).path() + "/Other/db/main.db";
    const QString settings = root.path() + "/config/HarvoTest/ClientReset.ini";
    // What the reset leaves: the other databases, a restore job's, the sign-in
    // record, the logs and a crash dump.
    const QStringList kept { data + "/db/mm.db", data + "/db/sm.db", data + "/db/dlsq.db",
        data + "/db/jobs/1.db", data + "/db/c.db", data + "/log/harvo.log",
        data + "/log/minidump_1700000000.dmp", data + "/db/main.db.old", sibling };
    // Each file holds its own path as content, so the check at the end notices a file that was
    // overwritten or swapped, not just one that is missing.
    for (const QString &file : kept + QStringList { old, settings }) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.toUtf8());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HARVO_TESTCHILD_MARKER", marker);
    QProcess client;
    QProcessEnvironment clientEnv = env;
    // Set for the first client only. The helper gets env without it, so the program it starts
    // inherits the marker path but not this variable.
    clientEnv.insert("HARVO_TESTCHILD_WAIT", "1");
    client.setProcessEnvironment(clientEnv);
    client.start(program, QStringList());
    QVERIFY(client.waitForStarted());
    // The client must have written its line before the helper ends it, or the count of two lines
    // below would not hold.
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(marker).contains("started"), 10000);
    QProcess bystander; // another process of this user: left alone
    // Sleeps longer than the 30 seconds allowed for the helper, so it is still running at the
    // check unless something ended it.
    bystander.start("sleep", { "60" });
    QVERIFY(bystander.waitForStarted());

    // Saved now because processId() returns 0 once the process has ended.
    const qint64 clientPid = client.processId();
    ResetPlan plan = ResetPlan::current();
    plan.pid = clientPid;
    plan.program = program;
    plan.settingsFile = settings;
    QCOMPARE(plan.refusal(), QString());
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString script = root.path() + "/" + ResetPlan::scriptName();
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ResetPlan::script());
    }
    helper.start("/bin/sh", QStringList { script } + plan.arguments());
    // Polling keeps the event loop running, so the client, also a child of this process, is reaped
    // while the helper works and its state is current below.
    QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 30000);
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);

    QCOMPARE(client.state(), QProcess::NotRunning);
    QVERIFY(!QFileInfo::exists(old));
    QVERIFY(!QFileInfo::exists(settings));
    for (const QString &file : kept)
        QVERIFY2(contentOf(file) == file.toUtf8(), qPrintable(file));
    QCOMPARE(bystander.state(), QProcess::Running);
    const QList<QByteArray> lines = contentOf(marker).trimmed().split('\n');
    QCOMPARE(lines.size(), 2); // the client, then the fresh one the helper started
    // A client with id 4711 writes "started 4711"; the second line must differ, which shows that
    // another process wrote it.
    QCOMPARE(lines.first(), "started " + QByteArray::number(clientPid));
    QVERIFY(lines.last() != lines.first());
    // Ended and waited for here, so the sleep does not outlast the test.
    bystander.kill();
    bystander.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_ClientReset)
#include "tst_clientreset.moc"

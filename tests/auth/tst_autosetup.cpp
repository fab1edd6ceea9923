/*
 * Runs the built client as a child process through its unattended set-up and judges it by its exit
 * code, by what the fake service was asked and by the files left in a temporary home. The service
 * and its account model are made once for the whole run, while init() gives each test an empty
 * home and clears the routes, the requests and the injected fault. A test builds a record, passes
 * it to runClient() and then reads settings and files back from disk once the client has ended.
 * The fakes answer from the test's own thread, so the event loop must turn while a client runs.
 * Because the model is shared, the tests that look for a device each use a device name of their
 * own.
 */
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeoidchandler.h"
#include "fakeservice.h"
#include "whitelabel.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Fault = FakeOidcHandler::Fault;

namespace {

// Known to the fake issuer from initTestCase() on, so a record holding it passes the sign-in.
// setsTheComputerUp() also searches the whole home for it, to show that the client leaves it in no
// readable file.
const QString legacyToken = QStringLiteral("leg4cy-s3cret-t0ken");

// Builds the argument of "--autosetup": a JSON object in base64. An empty folder list or sync
// folder leaves its key out altogether, so the client's own default is tested rather than an empty
// value. A list holding just an empty string is not empty and does go in.
QByteArray record(const QString &token, const QString &device, const QStringList &folders = {},
    const QString &syncFolder = QString())
{
    QJsonObject o { { "email", "alice" }, { "token", token }, { "device-name", device } };
    if (!folders.isEmpty())
        o.insert("default-folders", QJsonArray::fromStringList(folders));
    if (!syncFolder.isEmpty())
        o.insert("sync-folder", syncFolder);
    return QJsonDocument(o).toJson().toBase64();
}

} // namespace

// Runs the real program with "--autosetup" in a fresh home against the fake
// service, and checks what the service, the settings and the disk hold.
class TestAutosetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setsTheComputerUp();
    void recordFromStandardInput();
    void syncFolderGoesWhereTheRecordSays();
    void backsUpTheChosenFolders();
    void failingStepsExitWithTheirCode_data();
    void failingStepsExitWithTheirCode();
    void badRecordLeavesInstallationAlone_data();
    void badRecordLeavesInstallationAlone();
    void refusedSignInLeavesInstallationAlone();
    void runningMarkerStopsTheProgram();
    void dataFolderThatCannotBeMade();
    void otherSessionWaitsForTheSetUp();

private:
    int runClient(const QStringList &args, const QByteArray &input = QByteArray());
    QProcessEnvironment environment() const;
    // This path and the next two follow from the XDG variables set in environment(); a change to
    // one side needs the same change on the other, or the tests look in the wrong place.
    QString settingsPath() const { return m_home->filePath("config/Harvo/HarvoClient.ini"); }
    QString dataPath() const { return m_home->filePath("data/Harvo/HarvoClient"); }
    QString tempPath() const { return m_home->filePath("runtime/Harvo"); }
    QString mode(const QString &path) const;
    QStringList filesHolding(const QByteArray &secret) const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model;
    std::shared_ptr<FakeOidcHandler> m_oidc;
    std::unique_ptr<QTemporaryDir> m_home;
    // Access tokens handed out by the fake issuer, added by the callback set in initTestCase().
    // They pile up across tests, so a test that reads the list clears it first.
    QStringList m_issued;
};

void TestAutosetup::initTestCase()
{
    // QSignalSpy can record a signal's arguments only if their types are known to the meta-type
    // system, and runClient() spies on a signal that carries this one.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    QVERIFY(QFile::exists(HARVO_CLIENT_PATH));
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_model = std::make_shared<FakeHfsModel>();
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    // The client reaches the fake as 127.0.0.1, and so must the issuer.
    m_oidc = std::make_shared<FakeOidcHandler>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_service.port())));
    m_oidc->addAccount("alice", "pa55-w0rd");
    m_oidc->addLegacyToken("alice", legacyToken);
    // The account model must accept each new access token, or the client's first request after
    // signing in would fail. The user's current legacy token is passed back in, so that a sign-in
    // changes the access token alone.
    m_oidc->onIssued([this](const QString &user, const QString &access) {
        m_model->addUser(user, access, m_model->legacyToken(user));
        m_issued << access;
    });
    m_service.addHandler(m_oidc);
}

void TestAutosetup::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // A fault left over from one test would make the next one fail at a step it does not mean to
    // test.
    m_oidc->setLinksFault(Fault::None, 0);
    // Before a sign-in alice has just this made-up access token; the issuing callback replaces it
    // with the real one when the client signs in.
    m_model->addUser("alice", "not-yet", "legacy-for-shares");
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // One folder for each XDG variable in environment(), made in advance so that the client finds
    // its base folders there.
    for (const char *sub : { "config", "data", "cache", "runtime" })
        QVERIFY(QDir(m_home->path()).mkpath(sub));
    // The XDG rules ask for a runtime folder that its owner alone can enter, and Qt checks the
    // mode of the one it is given.
    QFile::setPermissions(
        m_home->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestAutosetup::cleanup()
{
    // Destroying the object deletes the folder with all the client wrote in it, so nothing is
    // carried into the next test.
    m_home.reset();
}

// Starts from the caller's environment, so that library and program paths still work, and
// overrides the home, the XDG folders, the platform plugin and the service host. The port is
// chosen when the service starts, so this can be called only after initTestCase() has started it.
QProcessEnvironment TestAutosetup::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home->path());
    env.insert("XDG_CONFIG_HOME", m_home->filePath("config"));
    env.insert("XDG_DATA_HOME", m_home->filePath("data"));
    env.insert("XDG_CACHE_HOME", m_home->filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_home->filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HARVO_SERVICE_HOST", QStringLiteral("127.0.0.1:%1").arg(m_service.port()));
    return env;
}

// Returns the client's exit code, or a negative number when there is none to report: -1 if it did
// not start, -2 if it was killed after 60 seconds, -3 if it crashed. The codes the tests expect
// are zero or more, so the two kinds cannot be confused.
int TestAutosetup::runClient(const QStringList &args, const QByteArray &input)
{
    QProcess client;
    client.setProcessEnvironment(environment());
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    // Made before the start, so that the end of a client that exits at once is not missed.
    QSignalSpy finished(&client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    client.start(HARVO_CLIENT_PATH, args);
    if (!client.waitForStarted(10000))
        return -1;
    if (!input.isEmpty()) {
        // The newline ends the record and closing the channel gives the client an end of input, so
        // it can stop reading either way.
        client.write(input + "\n");
        client.closeWriteChannel();
    }
    // The fake answers from this thread: wait with its event loop running.
    if (!finished.wait(60000)) {
        client.kill();
        client.waitForFinished(5000);
        return -2;
    }
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -3;
}

// Gives the permission bits in octal as text: a regular file's st_mode of 0100600 masked with 0777
// is 0600, which becomes "600". A path that cannot be read gives "missing", so a failed comparison
// shows that instead of a misleading mode.
QString TestAutosetup::mode(const QString &path) const
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QString::number(st.st_mode & 0777, 8);
}

// Names the files under the home, hidden ones included, whose bytes contain the secret. The tests
// compare the result with an empty list, so a failure prints the offending paths.
QStringList TestAutosetup::filesHolding(const QByteArray &secret) const
{
    QStringList hits;
    QDirIterator it(m_home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret))
            hits << f.fileName();
    }
    return hits;
}

void TestAutosetup::setsTheComputerUp()
{
    // Tokens issued in other tests must not satisfy the check below that this run was given one.
    m_issued.clear();
    QCOMPARE(runClient({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-7")) }), 0);

    QVERIFY(m_model->devices("alice").contains("PC-7"));
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("setup/completed").toBool(), true);
    QCOMPARE(settings.value("locale/uname").toString(), QStringLiteral("alice"));
    QCOMPARE(settings.value("locale/devname").toString(), QStringLiteral("PC-7"));
    // The record names no sync folder, so this is the place the client chose by itself.
    const QString syncFolder = settings.value("sync/local/location").toString();
    QVERIFY(!syncFolder.isEmpty());
    QFile state(syncFolder + "/.harvoboxsyncstate");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(state.readAll()).object().value("remote").toString(),
        QStringLiteral("/alice/Harvo/Sync"));

    // The sign-in record is stored enciphered, readable by the owner only.
    QDir db(dataPath() + "/db");
    const QStringList records = db.entryList(QDir::Files);
    QVERIFY(!records.isEmpty());
    for (const QString &r : records)
        QCOMPARE(mode(db.filePath(r)), QStringLiteral("600"));
    QCOMPARE(mode(settingsPath()), QStringLiteral("600"));

    QVERIFY(QFile::exists(tempPath() + "/harvoinstalllog.log"));
    // Without this, an empty list would let the loop below pass without having searched for
    // anything.
    QVERIFY(!m_issued.isEmpty());
    QCOMPARE(filesHolding(legacyToken.toLatin1()), QStringList());
    for (const QString &access : qAsConst(m_issued))
        QCOMPARE(filesHolding(access.toLatin1()), QStringList());
}

void TestAutosetup::recordFromStandardInput()
{
    // With "-" in place of the record, the client has to take it from its standard input, where
    // runClient() writes it.
    QCOMPARE(runClient({ "--autosetup", "-" }, record(legacyToken, "PC-8")), 0);
    QVERIFY(m_model->devices("alice").contains("PC-8"));
}

void TestAutosetup::syncFolderGoesWhereTheRecordSays()
{
    // The space is deliberate: the bookmarks file separates address and label by a space, so the
    // one in the path has to be written as %20.
    const QString folder = m_home->path() + QStringLiteral("/Elsewhere/My Sync");
    QCOMPARE(runClient({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-9", {}, folder)) }), 0);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("sync/local/location").toString(), folder);
    QVERIFY(QFile::exists(folder + "/.harvoboxsyncstate"));
    // The folder is in the file managers' sidebar, under the product's name.
    QFile bookmarks(m_home->filePath("config/gtk-3.0/bookmarks"));
    QVERIFY(bookmarks.open(QIODevice::ReadOnly));
    // Compares the whole file, which shows that in a fresh home exactly one entry is added, ended
    // by a newline.
    QCOMPARE(bookmarks.readAll(),
        QUrl::fromLocalFile(folder).toEncoded() + ' ' + WhiteLabel::instance()->productName().toUtf8()
            + '\n');
}

void TestAutosetup::backsUpTheChosenFolders()
{
    // The new home has no such folder, and the "documents" keyword needs one to stand for.
    QVERIFY(QDir(m_home->path()).mkpath("Documents"));
    // The unknown keyword and the empty one are dropped.
    QCOMPARE(runClient({ "--autosetup",
                 QString::fromLatin1(record(legacyToken, "PC-11", { "documents", "bogus", "" })) }),
        0);
    QVERIFY(m_model->devices("alice").contains("PC-11"));
    QVERIFY(!m_model->mountpointState("alice", "PC-11", "Documents").isEmpty());
    QVERIFY(QFile::exists(dataPath() + "/db/mm.db"));
}

// Each row breaks one step and gives the exit code that belongs to it. An empty route means that
// no request is made to fail, as for the wrong token, which the issuer refuses by itself.
void TestAutosetup::failingStepsExitWithTheirCode_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<int>("code");
    QTest::newRow("wrong legacy token") << "nope"
                                        << "" << QStringList() << 1;
    QTest::newRow("device refused") << legacyToken << "POST /hfs/alice/PC-9" << QStringList() << 4;
    QTest::newRow("account unreadable") << legacyToken << "GET /session/v1/customer" << QStringList() << 5;
    QTest::newRow("no realm") << legacyToken << "GET /rest/info/linksByBrand/MARVOLA" << QStringList() << 6;
    // The row needs a chosen folder, since otherwise the request it breaks would not be made and
    // the set-up would succeed.
    QTest::newRow("backup folder refused")
        << legacyToken << "POST /hfs/alice/PC-9/Documents" << QStringList({ "documents" }) << 7;
}

void TestAutosetup::failingStepsExitWithTheirCode()
{
    QFETCH(QString, token);
    QFETCH(QString, route);
    QFETCH(QStringList, folders);
    QFETCH(int, code);
    if (!route.isEmpty()) {
        // "POST /hfs/alice/PC-9" splits into the method and the path. The reply is a server error
        // with an HTML body, like that of a front server whose backend is down.
        const QStringList parts = route.split(' ');
        m_service.route(parts.at(0).toLatin1(), parts.at(1), FakeReply::withStatus(500, "<html>down</html>"));
    }
    QDir(m_home->path()).mkpath("Documents");
    QCOMPARE(runClient({ "--autosetup", QString::fromLatin1(record(token, "PC-9", folders)) }), code);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    // A missing key reads as false too, so this holds whether the client stopped before writing
    // the mark or cleared it.
    QVERIFY(!settings.value("setup/completed").toBool());
}

void TestAutosetup::badRecordLeavesInstallationAlone_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("not base64 json") << QStringList({ "--autosetup", "bm90IGpzb24=" });
    QTest::newRow("json array") << QStringList(
        { "--autosetup", QString::fromLatin1(QByteArray("[1]").toBase64()) });
    QTest::newRow("empty") << QStringList({ "--autosetup", "" });
    QTest::newRow("empty object") << QStringList(
        { "--autosetup", QString::fromLatin1(QByteArray("{}").toBase64()) });
    QTest::newRow("email only") << QStringList(
        { "--autosetup", QString::fromLatin1(QByteArray(R"({"email":"a"})").toBase64()) });
    // This row and the next hold a full, valid sign-in, so the sync folder alone is the reason for
    // refusing them: neither path is absolute.
    QTest::newRow("relative sync-folder")
        << QStringList({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-13", {}, "My Sync")) });
    QTest::newRow("sync-folder under an unexpanded ~")
        << QStringList({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-13", {}, "~/Sync")) });
}

// Plants another user's finished installation, runs the client with an unusable record and expects
// code 8 with everything still in place. The request count of zero shows that the record is judged
// before the service is contacted.
void TestAutosetup::badRecordLeavesInstallationAlone()
{
    QFETCH(QStringList, args);
    {
        // The inner scope matters: QSettings writes its changes out when destroyed, and the client
        // must find them on disk when it starts.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue("locale/uname", "bob");
        settings.setValue("setup/completed", true);
    }
    QVERIFY(QDir().mkpath(dataPath() + "/db"));
    QFile kept(dataPath() + "/db/mm.db");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("backup folders");
    kept.close();

    QCOMPARE(runClient(args), 8);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("locale/uname").toString(), QStringLiteral("bob"));
    QVERIFY(!settings.contains("location/appdir"));
    QVERIFY(QFile::exists(kept.fileName()));
    QCOMPARE(m_service.requestCount(), 0);
    QVERIFY(!QDir(m_home->filePath("config/autostart")).exists());
}

// Sets the computer up properly first, so that there is something to lose, then repeats the set-up
// with a wrong token and compares the state before and after.
void TestAutosetup::refusedSignInLeavesInstallationAlone()
{
    QVERIFY(QDir(m_home->path()).mkpath("Documents"));
    QCOMPARE(
        runClient({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-20", { "documents" })) }), 0);
    // Records the path and size of each entry in the data folder and the full bytes of the
    // settings file. The entries are sorted because the directory iterator promises no order, and
    // two equal trees must compare equal.
    const auto snapshot = [this] {
        QStringList entries;
        QDirIterator it(dataPath(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            entries << f.fileName() + ' ' + QString::number(f.size());
        }
        entries.sort();
        QFile ini(settingsPath());
        ini.open(QIODevice::ReadOnly);
        return qMakePair(entries, ini.readAll());
    };
    const auto before = snapshot();
    // Shows that the snapshot really covers the backup database; two empty snapshots would be
    // equal as well.
    QVERIFY(before.first.join('\n').contains(QStringLiteral("/db/mm.db")));
    m_service.clearRequests();

    // A mistyped password: the sign-in is refused before anything is erased.
    QCOMPARE(
        runClient({ "--autosetup", QString::fromLatin1(record("mistyped", "PC-21", { "documents" })) }), 1);
    const auto after = snapshot();
    QCOMPARE(after.first, before.first);
    QCOMPARE(after.second, before.second);
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("setup/completed").toBool(), true);
    QCOMPARE(settings.value("locale/devname").toString(), QStringLiteral("PC-20"));
    QVERIFY(!settings.contains("location/appdir"));
    QVERIFY(!m_model->devices("alice").contains("PC-21"));
}

// A marker file in the runtime folder makes the client end with code 0 without setting anything
// up. It takes the marker away as it goes, so the mark stops one run and not the ones after it.
void TestAutosetup::runningMarkerStopsTheProgram()
{
    QVERIFY(QDir().mkpath(tempPath() + "/harvoautosetup"));
    QFile marker(tempPath() + "/harvoautosetup/is_running");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QCOMPARE(runClient({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-10")) }), 0);
    QVERIFY(!QFile::exists(marker.fileName()));
    QVERIFY(!m_model->devices("alice").contains("PC-10"));
    QCOMPARE(m_service.requestCount(), 0);
}

// A folder cannot be created beneath a regular file, so making the data folder fails even for a
// user with full rights. Code 9 comes before any request is sent.
void TestAutosetup::dataFolderThatCannotBeMade()
{
    // A file where the data folder's parent should be.
    QFile blocker(m_home->filePath("data/Harvo"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(runClient({ "--autosetup", QString::fromLatin1(record(legacyToken, "PC-12")) }), 9);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestAutosetup::otherSessionWaitsForTheSetUp()
{
    // The set-up stalls at making the device, once it has emptied the data folder and made it anew.
    m_service.route("POST", "/hfs/alice/PC-14", FakeReply::stalled());
    QVERIFY(QDir().mkpath(dataPath() + "/db"));
    // Started by hand, because runClient() returns only when the client has ended and this one has
    // to stay stalled while a second one runs.
    QProcess setup;
    setup.setProcessEnvironment(environment());
    setup.setStandardOutputFile(QProcess::nullDevice());
    setup.setStandardErrorFile(QProcess::nullDevice());
    setup.start(HARVO_CLIENT_PATH, { "--autosetup", QString::fromLatin1(record(legacyToken, "PC-14")) });
    // A failed check returns from the test at once, and the stalled client would then be left
    // running. Declared after the process, the guard runs before the process object is destroyed.
    const auto stop = qScopeGuard([&setup] {
        setup.kill();
        setup.waitForFinished(10000);
    });
    const auto deviceAsked = [this] {
        for (const FakeRequest &request : m_service.requests()) {
            if (request.method == "POST" && request.path == QLatin1String("/hfs/alice/PC-14"))
                return true;
        }
        return false;
    };
    // Polls with the event loop turning, which the fake needs in order to receive the request at
    // all. Once it has arrived, the set-up is known to hold the data folder.
    QTRY_VERIFY_WITH_TIMEOUT(deviceAsked(), 30000);

    // A client of another session (its own runtime folder) finds the data folder taken.
    const QString runtime = m_home->filePath("other-runtime");
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Same home and data folder, but another runtime folder, so the second client can learn of the
    // first through the data folder and not through its runtime files.
    QProcessEnvironment env = environment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    QProcess other;
    other.setProcessEnvironment(env);
    // The message is then found whichever of the two output streams it is written to.
    other.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&other, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    other.start(HARVO_CLIENT_PATH, QStringList());
    const bool ended = finished.wait(20000);
    if (!ended) {
        other.kill();
        other.waitForFinished(10000);
    }
    const QByteArray output = other.readAll();
    QVERIFY2(ended, output.right(3000).constData());
    QCOMPARE(other.exitCode(), 0);
    QVERIFY2(output.contains("running on the data folder " + dataPath().toUtf8()), output.constData());
    // The first client is still at work, so the second one gave way to it and did not simply come
    // after its end.
    QCOMPARE(setup.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestAutosetup)
#include "tst_autosetup.moc"

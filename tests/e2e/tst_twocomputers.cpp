// Two computers on one account's sync folder, with the real programs: one
// fake service and two HarvoClients, each in a home of its own. Seeded random
// changes are made on both disks and on the service for a while, then
// everything is left alone: the three trees must become equal within a
// bounded quiet time, every version any side wrote must still be live, in a
// conflict copy or in a revision the service keeps, and no conflict may be
// copied twice. Each row is a seed; HARVO_TWOPC_SEED and HARVO_TWOPC_SECONDS
// run another one as the row "env" (scripts/soak runs many); with
// HARVO_TWOPC_TRACE=1 the clients log at their finest level.
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "tablerow.h"
#include "twocomputers/diskside.h"
#include "twocomputers/randomsyncops.h"
#include "twocomputers/serviceside.h"
#include "twocomputers/treechecks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSettings>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// How long the trees may take to become equal once nobody changes anything.
constexpr int QuietBudgetMs = 180000;
// The trees have stayed equal for this long: the clients are at rest.
constexpr int RestMs = 5000;

struct Computer
{
    explicit Computer(const QString &device)
        : device(device)
        , root(home.path(QStringLiteral("Sync")))
        , disk(device, root)
    {
    }
    ~Computer() { stop(); }

    // Terminates the client; false when it had to be killed or did not leave cleanly.
    bool stop()
    {
        if (client.state() == QProcess::NotRunning)
            return true;
        client.terminate();
        if (!client.waitForFinished(20000)) {
            client.kill();
            client.waitForFinished(5000);
            return false;
        }
        return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    }

    ClientHome home;
    QProcess client;
    QString device;
    QString root;
    DiskSide disk;
};

int confirmations(const QByteArray &log)
{
    return log.count("UP TO DATE as per") + log.count("Completed confirm event");
}

// Whether a log line names one of the paths or something below it, or one
// of the folders by its own name.
bool mentions(const QString &line, const QStringList &paths, const QStringList &folders)
{
    for (const QString &path : paths) {
        if (line.endsWith(path) || line.contains(path + QLatin1Char(' '))
            || line.contains(path + QLatin1Char('/')) || line.contains(path + QLatin1Char('?')))
            return true;
    }
    for (const QString &folder : folders) {
        if (line.endsWith(folder) || line.contains(folder + QLatin1Char(' ')))
            return true;
    }
    return false;
}

} // namespace

class tst_TwoComputers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void joinsAfterServiceChanges();
    void converges_data();
    void converges();
    void cleanup();

private:
    // The service, both computers, and the first one set up and synced with a small tree.
    void twoComputers(quint32 seed);
    void setUpComputer(Computer &computer);
    void startAndConfirm(Computer &computer);
    static bool waitFor(const std::function<bool()> &condition, int ms);
    // Waits until the three trees are equal and stay so for a while, at most ms.
    bool waitUntilEqual(int ms);
    QString report(const QString &what);
    const char *failure(const QString &report);

    std::unique_ptr<FakeServiceProcess> m_service;
    std::unique_ptr<ServiceSide> m_held;
    std::unique_ptr<Computer> m_one;
    std::unique_ptr<Computer> m_two;
    std::unique_ptr<RandomSyncOps> m_ops;
    quint32 m_seed = 0;
    int m_seconds = 0;
    QDateTime m_began;
    QByteArray m_failure;
};

namespace {

// Seeds and how long they change things: the ones CI runs
// (tests/e2e/CMakeLists.txt), then those that once failed.
struct SeedRow
{
    quint32 seed;
    int seconds;
};
const SeedRow SeedRows[] = {
    { 1, 60 },
    { 2, 60 },
    { 3, 60 },
    // A folder the service made, moved on a disk soon after it arrived there.
    { 7, 30 },
};

QString seedRowName(quint32 seed)
{
    return QStringLiteral("seed_%1").arg(seed);
}

} // namespace

void tst_TwoComputers::initTestCase()
{
    QStringList rows;
    if (qEnvironmentVariableIsSet("HARVO_TWOPC_SEED"))
        rows << QStringLiteral("env");
    for (const SeedRow &row : SeedRows)
        rows << seedRowName(row.seed);
    failUnknownRow(QStringLiteral("converges"), rows);
}

void tst_TwoComputers::converges_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("seconds");
    const int seconds = qEnvironmentVariableIsSet("HARVO_TWOPC_SECONDS")
        ? qEnvironmentVariableIntValue("HARVO_TWOPC_SECONDS")
        : 0;
    if (qEnvironmentVariableIsSet("HARVO_TWOPC_SEED"))
        QTest::newRow("env") << quint32(qgetenv("HARVO_TWOPC_SEED").toUInt())
                             << (seconds > 0 ? seconds : 150);
    for (const SeedRow &row : SeedRows)
        QTest::newRow(qPrintable(seedRowName(row.seed))) << row.seed << (seconds > 0 ? seconds : row.seconds);
}

void tst_TwoComputers::setUpComputer(Computer &computer)
{
    QDir().mkpath(computer.home.path(QStringLiteral("Documents")));
    const int code = computer.home.setUpUnattended(m_service->host(), computer.device, computer.root);
    QSettings ini(computer.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up of %1 did not complete (exit %2)\n%3")
                       .arg(computer.device)
                       .arg(code)
                       .arg(QString::fromUtf8(computer.home.log().right(6000)))));
    QCOMPARE(ini.value(QStringLiteral("sync/local/location")).toString(), computer.root);
    // For a look at why a seed failed: the clients log every event they drop.
    if (qEnvironmentVariableIntValue("HARVO_TWOPC_TRACE") == 1)
        ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
}

void tst_TwoComputers::startAndConfirm(Computer &computer)
{
    const QByteArray before = computer.home.log();
    computer.home.startClient(computer.client);
    QVERIFY(computer.client.waitForStarted(10000));
    const auto started = [&] {
        const QByteArray log = computer.home.log();
        return confirmations(log) > confirmations(before) || log.contains("sync is not setup");
    };
    if (!waitFor(started, 120000))
        QFAIL(failure(report(QStringLiteral("%1 did not confirm its first sync").arg(computer.device))));
    if (computer.home.log().contains("sync is not setup"))
        QFAIL(failure(report(QStringLiteral("%1 did not start sync of its folder").arg(computer.device))));
}

bool tst_TwoComputers::waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= ms)
            return false;
        QTest::qWait(500);
    }
    return true;
}

bool tst_TwoComputers::waitUntilEqual(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QStringList agreed;
    QElapsedTimer since;
    while (clock.elapsed() < ms) {
        const QStringList held = m_held->tree();
        const bool equal = !held.isEmpty() && m_one->disk.tree() == held && m_two->disk.tree() == held;
        if (!equal || held != agreed) {
            agreed = equal ? held : QStringList();
            since.start();
        } else if (since.elapsed() >= RestMs) {
            return true;
        }
        QTest::qWait(1000);
    }
    return false;
}

// Test messages are cut short; the whole report goes to the output before.
const char *tst_TwoComputers::failure(const QString &report)
{
    std::fputs(
        qPrintable(QStringLiteral("\n==== two computers: failure report ====\n%1\n==== end of report ====\n")
                       .arg(report)),
        stderr);
    std::fflush(stderr);
    m_failure = report.section(QLatin1Char('\n'), 0, 1).toLocal8Bit();
    return m_failure.constData();
}

QString tst_TwoComputers::report(const QString &what)
{
    const QStringList held = m_held ? m_held->tree() : QStringList();
    QString text = QStringLiteral("%1\nseed %2, %3 s of changes from %4 (UTC)\n")
                       .arg(what)
                       .arg(m_seed)
                       .arg(m_seconds)
                       .arg(m_began.toString(Qt::ISODateWithMs));
    if (m_ops)
        text += QStringLiteral("changes:\n%1\n").arg(m_ops->log().join(QLatin1Char('\n')));
    text += QStringLiteral("service:\n%1\n").arg(held.join(QLatin1Char('\n')));
    QStringList apart;
    for (Computer *computer : { m_one.get(), m_two.get() }) {
        if (!computer)
            continue;
        const QStringList difference = treechecks::difference(held, computer->disk.tree());
        text += QStringLiteral("%1 against the service (- only on the service, + only on the disk):\n%2\n")
                    .arg(computer->device, difference.join(QLatin1Char('\n')));
        for (const QString &line : difference)
            apart << line.section(QLatin1Char(' '), 1, 1);
    }
    // Every line either client logged of a path that ended apart: the tail of
    // a log seldom reaches back to the change that went wrong.
    apart.removeDuplicates();
    // Their folders too, by their own name only: a move of a parent is
    // often the change that left them apart.
    QStringList parents;
    for (const QString &path : qAsConst(apart)) {
        for (QString parent = path.section(QLatin1Char('/'), 0, -2); parent.count(QLatin1Char('/')) > 1;
             parent = parent.section(QLatin1Char('/'), 0, -2))
            parents << parent;
    }
    parents.removeDuplicates();
    for (Computer *computer : { m_one.get(), m_two.get() }) {
        if (!computer || apart.isEmpty())
            continue;
        QStringList lines;
        for (const QByteArray &line : computer->home.log().split('\n')) {
            const QString entry = QString::fromUtf8(line);
            if (mentions(entry, apart, parents))
                lines << entry;
        }
        if (lines.size() > 200)
            lines = lines.mid(lines.size() - 200);
        text += QStringLiteral("%1's log of the paths apart:\n%2\n")
                    .arg(computer->device, lines.join(QLatin1Char('\n')));
    }
    const bool keep = qEnvironmentVariableIntValue("HARVO_KEEP_TEST_HOME") == 1;
    for (Computer *computer : { m_one.get(), m_two.get() }) {
        if (!computer)
            continue;
        if (keep) {
            computer->home.keep();
            text += QStringLiteral("home of %1 kept: %2\n")
                        .arg(computer->device, computer->home.path(QString()));
        }
        text += QStringLiteral("end of %1's log:\n%2\n")
                    .arg(computer->device, QString::fromUtf8(computer->home.log().right(6000)));
    }
    return text;
}

void tst_TwoComputers::twoComputers(quint32 seed)
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    m_service = std::make_unique<FakeServiceProcess>();
    QVERIFY(m_service->start());
    m_held = std::make_unique<ServiceSide>(*m_service);
    m_one = std::make_unique<Computer>(QStringLiteral("pc-one"));
    m_two = std::make_unique<Computer>(QStringLiteral("pc-two"));
    m_ops = std::make_unique<RandomSyncOps>(
        seed, QVector<SyncSide *> { &m_one->disk, &m_two->disk, m_held.get() });

    // The first computer brings a small tree.
    setUpComputer(*m_one);
    if (QTest::currentTestFailed())
        return;
    for (const char *name :
        { "/A/a1.txt", "/A/a2.txt", "/B/b1.txt", "/B/b2.txt", "/C/c1.txt", "/C/Deep/c2.txt" }) {
        const QByteArray bytes
            = QByteArray("seed ") + QByteArray::number(seed) + " first version of " + name + '\n';
        QVERIFY(m_one->disk.write(QLatin1String(name), bytes));
        m_ops->recordVersion(m_one->device, QLatin1String(name), bytes);
    }
    startAndConfirm(*m_one);
    if (QTest::currentTestFailed())
        return;
    if (!waitFor([this] { return m_one->disk.tree() == m_held->tree(); }, 120000))
        QFAIL(failure(report(QStringLiteral("the first computer's tree did not reach the service"))));
}

void tst_TwoComputers::joinsAfterServiceChanges()
{
    // What the service holds after it moved files and folders, and after this
    // computer edited a file another device put there: a second computer
    // joining downloads each file by its new name with its newest bytes.
    twoComputers(0);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_held->write(QStringLiteral("/B/put.txt"), "put there by another device\n"));
    if (!waitFor([this] { return m_one->disk.tree() == m_held->tree(); }, 120000))
        QFAIL(failure(report(QStringLiteral("the first computer did not get the other device's file"))));
    QVERIFY(m_one->stop());
    QVERIFY(m_one->disk.write(QStringLiteral("/B/put.txt"), "edited on the first computer\n"));
    QVERIFY(m_held->move(QStringLiteral("/A/a1.txt"), QStringLiteral("/B/a1.txt"), false));
    QVERIFY(m_held->move(QStringLiteral("/C/Deep"), QStringLiteral("/Deep"), true));
    startAndConfirm(*m_one);
    if (QTest::currentTestFailed())
        return;
    if (!waitFor([this] { return m_one->disk.tree() == m_held->tree(); }, 120000))
        QFAIL(failure(report(QStringLiteral("the first computer and the service did not agree"))));
    setUpComputer(*m_two);
    if (QTest::currentTestFailed())
        return;
    startAndConfirm(*m_two);
    if (QTest::currentTestFailed())
        return;
    if (!waitUntilEqual(120000))
        QFAIL(failure(report(QStringLiteral("the second computer did not get the service's files"))));
    const QStringList tree = m_two->disk.tree();
    QVERIFY(tree.contains(QStringLiteral("D /Deep")));
    QVERIFY(tree.contains(QStringLiteral("F /B/put.txt ")
        + QString::fromLatin1(
            QCryptographicHash::hash("edited on the first computer\n", QCryptographicHash::Md5).toHex())));
}

void tst_TwoComputers::converges()
{
    // Each row is a test of its own (tst_twocomputers_<row>), a minute or
    // more; a run of the whole program leaves them to those.
    if (rowRunsApart(QStringLiteral("converges")))
        return;
    QFETCH(quint32, seed);
    QFETCH(int, seconds);
    m_seed = seed;
    m_seconds = seconds;
    // The second computer joins the account's folder the first one filled.
    twoComputers(seed);
    if (QTest::currentTestFailed())
        return;
    setUpComputer(*m_two);
    if (QTest::currentTestFailed())
        return;
    startAndConfirm(*m_two);
    if (QTest::currentTestFailed())
        return;
    if (!waitUntilEqual(120000))
        QFAIL(failure(report(QStringLiteral("the second computer did not join"))));

    m_began = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        m_ops->step(clock.elapsed());
        for (Computer *computer : { m_one.get(), m_two.get() }) {
            if (computer->client.state() != QProcess::Running)
                QFAIL(failure(report(
                    QStringLiteral("the client of %1 ended during the changes").arg(computer->device))));
        }
        QTest::qWait(m_ops->nextPauseMs());
    }

    if (!waitUntilEqual(QuietBudgetMs))
        QFAIL(failure(report(QStringLiteral("the three trees did not become equal within %1 s of quiet")
                                 .arg(QuietBudgetMs / 1000))));
    const QStringList held = m_held->tree();
    const QStringList repeated = treechecks::repeatedConflictCopies(held);
    if (!repeated.isEmpty())
        QFAIL(failure(
            report(QStringLiteral("conflicts copied more than once:\n") + repeated.join(QLatin1Char('\n')))));
    const QStringList lost = treechecks::lost(
        m_ops->versions(), { held, m_one->disk.tree(), m_two->disk.tree() }, m_held->revisions());
    if (!lost.isEmpty())
        QFAIL(failure(report(QStringLiteral("versions kept nowhere:\n") + lost.join(QLatin1Char('\n')))));
    for (Computer *computer : { m_one.get(), m_two.get() }) {
        if (!computer->stop())
            QFAIL(failure(
                report(QStringLiteral("the client of %1 did not leave cleanly").arg(computer->device))));
    }
}

void tst_TwoComputers::cleanup()
{
    // Asked to keep the homes, the test keeps them when it passes too: a
    // passing run's logs show how a case is meant to go.
    if (qEnvironmentVariableIntValue("HARVO_KEEP_TEST_HOME") == 1) {
        for (Computer *computer : { m_one.get(), m_two.get() }) {
            if (computer) {
                computer->home.keep();
                std::fprintf(stderr, "home of %s kept: %s\n", qPrintable(computer->device),
                    qPrintable(computer->home.path(QString())));
            }
        }
    }
    // The clients go before the service they talk to.
    m_one.reset();
    m_two.reset();
    m_ops.reset();
    m_held.reset();
    m_service.reset();
}

int main(int argc, char *argv[])
{
    // A seed changes things for minutes, then waits for quiet: longer than
    // Qt Test lets one function run by default. Each wait has its own limit.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const int seconds = qMax(150, qEnvironmentVariableIntValue("HARVO_TWOPC_SECONDS"));
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((qint64(seconds) + 900) * 1000));
    }
    QCoreApplication app(argc, argv);
    tst_TwoComputers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_twocomputers.moc"

// The start-up runner: which run it starts from the settings flags and the
// files, that finished comes once and queued, and that the migration
// happens exactly once over program starts and again after a failure.
#include "hcsettings.h"
#include "migration/patch.h"
#include "oldclientfixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test lays out files under m_data, runs one or two program starts through startOnce(), then
// checks the two flags and what is left in the db folder.
class tst_PatchRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void setUpNotCompletedLeavesTheFlags();
    void nothingToMigrateSetsBothFlags();
    void migratesExactlyOnce();
    void aFailedMigrationIsTriedAgainAtTheNextStart();

private:
    // One program start: a new runner, its finished result.
    Error startOnce(bool *patchingShown = nullptr);

    QTemporaryDir m_data;
};

void tst_PatchRunner::initTestCase()
{
    // Both names are set before init() first asks for the HCSettings singleton.
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("PatchRunner");
}

// HCSettings lives as long as the process and m_data is shared by the tests, so flags, set-up
// state, startup mode and files would otherwise carry over from the test before.
void tst_PatchRunner::init()
{
    QDir(m_data.path()).removeRecursively();
    QDir().mkpath(m_data.path());
    HCSettings *settings = HCSettings::instance();
    settings->setPatchApplied(false);
    settings->setPatchAppliedAgain(false);
    settings->setupCompleted();
    settings->setStartupMode(StartupConnecting);
}

// The three early error returns leave patchingShown untouched; it is written only after finished
// has come exactly once.
Error tst_PatchRunner::startOnce(bool *patchingShown)
{
    Patch patch(m_data.path(), QString());
    // Both spies exist before start(), so a finished emitted inside start() is already counted
    // when isEmpty() is checked.
    QSignalSpy finished(&patch, &Patch::finished);
    QSignalSpy modes(HCSettings::instance(), &HCSettings::startupModeChanged);
    patch.start();
    if (!finished.isEmpty())
        return Error(Error::InvalidState, "finished from inside start");
    if (!finished.wait(20000))
        return Error(Error::Timeout, "no finished");
    // The event loop runs a little longer so that a second queued finished would still be counted.
    QTest::qWait(20);
    if (finished.size() != 1)
        return Error(Error::InvalidState, "finished twice");
    if (patchingShown) {
        *patchingShown = false;
        // One change to StartupPatching among the recorded ones is enough, as the mode may have
        // moved on by the time finished arrives.
        for (const QList<QVariant> &mode : modes)
            *patchingShown |= mode.first().value<StartupMode>() == StartupPatching;
    }
    return finished.first().first().value<Error>();
}

void tst_PatchRunner::setUpNotCompletedLeavesTheFlags()
{
    HCSettings::instance()->setupIncomplete();
    // An old database is present, so only the incomplete set-up can hold the migration back.
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QCOMPARE(startOnce().code(), Error::NoError);
    QVERIFY(!HCSettings::instance()->isPatchApplied());
    QVERIFY(!HCSettings::instance()->isPatchAppliedAgain());
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db"));
}

void tst_PatchRunner::nothingToMigrateSetsBothFlags()
{
    QCOMPARE(startOnce().code(), Error::NoError);
    QVERIFY(HCSettings::instance()->isPatchApplied());
    QVERIFY(HCSettings::instance()->isPatchAppliedAgain());
    QVERIFY(!QFileInfo::exists(m_data.path() + "/db/mm.db"));
}

void tst_PatchRunner::migratesExactlyOnce()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QVERIFY(oldclient::writeSchedule(m_data.path(), oldclient::weekendSchedule()));
    bool patching = false;
    QCOMPARE(startOnce(&patching).code(), Error::NoError);
    QVERIFY(patching);
    QVERIFY(HCSettings::instance()->isPatchApplied());
    QVERIFY(HCSettings::instance()->isPatchAppliedAgain());
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db.old"));

    // An old database put back does not make the next start migrate again.
    QVERIFY(QFile::copy(m_data.path() + "/db/main.db.old", m_data.path() + "/db/main.db"));
    // Taken between the two starts: a second migration that wrote sm.db again would show as a
    // newer time.
    const QDateTime smWritten = QFileInfo(m_data.path() + "/db/sm.db").lastModified();
    QCOMPARE(startOnce(&patching).code(), Error::NoError);
    QVERIFY(!patching);
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db"));
    QCOMPARE(QFileInfo(m_data.path() + "/db/sm.db").lastModified(), smWritten);
}

void tst_PatchRunner::aFailedMigrationIsTriedAgainAtTheNextStart()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    // A folder of that name cannot be opened as a file, which makes the migration fail with
    // NotOpen while main.db stays in place.
    QVERIFY(QDir().mkpath(m_data.path() + "/schedule.xml")); // unreadable
    QCOMPARE(startOnce().code(), Error::NotOpen);
    QVERIFY(!HCSettings::instance()->isPatchApplied());
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db"));

    // With the folder gone there is no schedule at all, and the second start still has to migrate
    // the database.
    QVERIFY(QDir(m_data.path() + "/schedule.xml").removeRecursively());
    bool patching = false;
    QCOMPARE(startOnce(&patching).code(), Error::NoError);
    QVERIFY(patching);
    QVERIFY(HCSettings::instance()->isPatchApplied());
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db.old"));
}

QTEST_GUILESS_MAIN(tst_PatchRunner)
#include "tst_patchrunner.moc"

// The application's first start-up runs the migration of an older client's
// data before the engines start: its backup folders are then in mm.db, the
// old database is set aside, and the flags keep the next start from
// migrating again.
#include "../maintenance/migration/oldclientfixture.h"
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shelltestsupport.h"

#include <QSignalSpy>
#include <QtTest>

// Starts a HarvoClient on a computer that holds an older client's database and checks the result
// on disk and in the settings. initTestCase prepares the service and the old database, and the
// test slot creates the client, waits for StartupDone and then inspects what the migration left.
// The cleanup slot stops the client.
class tst_StartMigration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void theFirstStartMigratesTheOlderClient();
    void cleanupTestCase();

private:
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_StartMigration::initTestCase()
{
    QVERIFY(shelltest::serveSetUpComputer(m_service, m_model));
    // Must exist before the client starts, since the migration belongs to that start.
    QVERIFY(oldclient::buildMainDatabase(app_dir_path()));
}

void tst_StartMigration::theFirstStartMigratesTheOlderClient()
{
    // Attached before start() because StartupPatching is a passing mode: once StartupDone is seen,
    // only the recorded signals still show it.
    QSignalSpy modes(HCSettings::instance(), &HCSettings::startupModeChanged);
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    bool patching = false;
    for (const QList<QVariant> &mode : modes)
        patching |= mode.first().value<StartupMode>() == StartupPatching;
    QVERIFY(patching);
    QVERIFY(HCSettings::instance()->isPatchApplied());
    QVERIFY(HCSettings::instance()->isPatchAppliedAgain());
    const QString db = app_dir_path() + "/db";
    QVERIFY(!QFileInfo::exists(db + "/main.db"));
    QVERIFY(QFileInfo::exists(db + "/main.db.old"));
    QStringList paths;
    {
        // The inner scope destroys the query and the database handle before removeDatabase(),
        // which would otherwise warn that the connection is still in use.
        QSqlDatabase mm = QSqlDatabase::addDatabase("QSQLITE", "inspect");
        mm.setDatabaseName(db + "/mm.db");
        QVERIFY(mm.open());
        QSqlQuery query(mm);
        QVERIFY(query.exec("SELECT hcc_path FROM mountpoints"));
        while (query.next())
            paths.append(query.value(0).toString());
    }
    QSqlDatabase::removeDatabase("inspect");
    // Other folders may be present too; on failure the message lists the paths found.
    QVERIFY2(
        paths.contains("/home/old/Docs") && paths.contains("/home/old/Photos"), qPrintable(paths.join(", ")));
}

void tst_StartMigration::cleanupTestCase()
{
    // Still null if initTestCase failed, as this slot runs even then.
    if (!m_client)
        return;
    QVERIFY(shelltest::stopClient(*m_client));
}

QTEST_MAIN(tst_StartMigration)
#include "tst_startmigration.moc"

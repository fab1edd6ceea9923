// A backup schedule with the real client: started inside its one weekly
// period (which runs over the week's end when the test runs on a Sunday or a
// Monday), the client backs the folder up at once.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QDirIterator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Writes a schedule row straight into the client's database, then checks that a freshly started
// client sends the folder to the fake service under that schedule. The order matters: the
// unattended set-up must first create mm.db, the row and the files must be in place before the
// client starts, and the comparison with the service comes last. The home, the service and the
// client process are members, so the clean-up can still reach the client after a check has ended
// the test early.
class tst_BackupSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void backsUpInsideItsPeriod();
    void cleanupTestCase();

private:
    QString findFile(const QString &name) const;

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    QString m_root;
};

void tst_BackupSchedule::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home.setUpUnattended(m_service.host());
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    // The settings are opened after the set-up has run, so they show what it wrote. The exit code
    // alone is not enough: setup/completed must be true as well.
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                       .arg(code)
                       .arg(QString::fromUtf8(m_home.log().right(6000)))));
}

// Searches the data folder and its subfolders and returns the first match, or an empty string when
// there is none, which the caller has to check.
QString tst_BackupSchedule::findFile(const QString &name) const
{
    QDirIterator it(m_home.path(QStringLiteral("data")), { name }, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

void tst_BackupSchedule::backsUpInsideItsPeriod()
{
    // From yesterday 00:00 to tomorrow 23:00, local time, whatever the zone.
    const QString mm = findFile(QStringLiteral("mm.db"));
    QVERIFY2(!mm.isEmpty(), "the set-up made no mm.db");
    const QDate today = QDate::currentDate();
    const QStringList days { "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday" };
    {
        // The inner block ends the life of the connection object and both queries before
        // removeDatabase() is called; Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schedule"));
        db.setDatabaseName(mm);
        QVERIFY(db.open());
        // As the client writes it with its first schedule.
        QSqlQuery create(db);
        QVERIFY2(create.exec(QStringLiteral(
                     "CREATE TABLE IF NOT EXISTS backup_schedule(id INTEGER PRIMARY KEY, mountpoint INTEGER, "
                     "start_day TEXT, start_hour INTEGER, start_minute INTEGER, end_day TEXT, "
                     "end_hour INTEGER, end_minute INTEGER)")),
            qPrintable(create.lastError().text()));
        QSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral(
            "INSERT INTO backup_schedule(mountpoint, start_day, start_hour, start_minute, end_day, end_hour, "
            "end_minute) VALUES (-1, :start, 0, 0, :end, 23, 0)")));
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, hence the minus one. On a Monday,
        // yesterday gives 7 and index 6, "Sunday", and tomorrow gives 2 and index 1, "Tuesday".
        insert.bindValue(QStringLiteral(":start"), days.at(today.addDays(-1).dayOfWeek() - 1));
        insert.bindValue(QStringLiteral(":end"), days.at(today.addDays(1).dayOfWeek() - 1));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schedule"));
    writeFile(m_root + QStringLiteral("/report.txt"), "in the period\n");
    writeFile(m_root + QStringLiteral("/a/notes.md"), "# notes\n");

    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().contains("starting backup"), 60000);
    const QString query = QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents");
    const QMap<QString, QString> expected = diskFiles(m_root);
    // The service is asked again on each try, while the expected files were read once, as nothing
    // changes the folder after the start. The maps must be equal, so an extra file fails the test
    // just as a lacking one does.
    QTRY_COMPARE_WITH_TIMEOUT(treeFiles(m_service.view(query)), expected, 60000);
    // Under the schedule, not as a folder without one.
    QVERIFY(m_home.log().contains("Starting scheduled backup period"));
}

void tst_BackupSchedule::cleanupTestCase()
{
    // A failed check returns from the test at once and can leave the client running. It gets 20
    // seconds to end by itself before it is killed.
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

QTEST_GUILESS_MAIN(tst_BackupSchedule)
#include "tst_backupschedule.moc"

/*
 * Tests how a session's database is opened after damage and what a rebuild does to the session's
 * data. The first test closes a fixture session, damages its database file, opens it again and
 * checks the reported reason and the files set aside. The second opens no database: it hands a
 * reason to startAnew() and checks the last confirmation and the tray message.
 */
#include "manager/sessiondatabase.h"

#include "../sessionfixture.h"
#include "applicationstate.h"
#include "damageddatabase.h"
#include "fakeuuid.h"
#include "traymessage.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::SessionDatabase;
using Rebuild = HSync::SessionDatabase::Rebuild;

// Lets the enum be a column of test data; addColumn and QFETCH need its metatype.
Q_DECLARE_METATYPE(HSync::SessionDatabase::Rebuild)

class tst_SessionDatabase : public QObject
{
    Q_OBJECT

private slots:
    void open_data();
    void open();
    void startAnew_data();
    void startAnew();
};

void tst_SessionDatabase::open_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<Rebuild>("rebuilt");
    // Found later, by the folder cache that has no root.
    QTest::newRow("whole") << "" << Rebuild::None;
    QTest::newRow("emptied") << "truncate" << Rebuild::None;
    QTest::newRow("deleted") << "delete" << Rebuild::None;
    QTest::newRow("not a database") << "overwrite" << Rebuild::Unreadable;
    // Its header whole, its pages not.
    QTest::newRow("damaged inside") << "noise" << Rebuild::Unreadable;
}

void tst_SessionDatabase::open()
{
    QFETCH(QString, damage);
    QFETCH(Rebuild, rebuilt);
    SessionFixture session;
    QVERIFY(session.loaded);
    // The session must let go of the database before its file is damaged. Its config outlives the
    // context, so the path can still be read afterwards.
    session.context->close();
    session.context.reset();
    const QString path = session.config->databasepath;
    QVERIFY(damageDatabase(path, damage));

    std::shared_ptr<HDao::HSyncDatabase> database;
    // Starts at a value that no row expects, so the comparison below fails if open() does not set
    // it.
    Rebuild why = Rebuild::MissingOrEmpty;
    QCOMPARE(SessionDatabase::open(session.config, &database, &why).code(), Error::NoError);
    QVERIFY(database);
    QCOMPARE(why, rebuilt);
    database.reset();
    // What could not be read is kept beside, as it was, with its journals
    // (named as it is, with their suffix).
    const QDir folder = QFileInfo(path).dir();
    QStringList aside;
    // The filter also matches the journals that were kept. Only a name with no further '-' after
    // the marker is counted: one ending in .broken-1 counts, one ending in .broken-1-wal does not.
    // So one database set aside gives 1, however many journals went with it.
    for (const QString &name : folder.entryList({ QFileInfo(path).fileName() + QStringLiteral(".broken-*") }))
        if (!name.section(QLatin1String(".broken-"), 1).contains(QLatin1Char('-')))
            aside.append(name);
    QCOMPARE(aside.size(), rebuilt == Rebuild::Unreadable ? 1 : 0);
    if (damage == QLatin1String("overwrite")) {
        // The size check above has returned already if the list is empty, so first() is valid
        // here.
        QFile kept(folder.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith(QByteArray(100, 'x')));
    }
}

void tst_SessionDatabase::startAnew_data()
{
    QTest::addColumn<Rebuild>("why");
    QTest::addColumn<QString>("told");
    QTest::newRow("nothing to rebuild") << Rebuild::None << "";
    QTest::newRow("unreadable") << Rebuild::Unreadable
                                << "The sync database could not be read and was made anew. Sync compares "
                                   "the sync folder %1 with the service again";
    QTest::newRow("missing or empty") << Rebuild::MissingOrEmpty
                                      << "The sync database was missing or empty and was made anew. Sync "
                                         "compares the sync folder %1 with the service again";
}

void tst_SessionDatabase::startAnew()
{
    QFETCH(Rebuild, why);
    QFETCH(QString, told);
    Harvo::ApplicationState hub;
    QSignalSpy messages(Harvo::ApplicationState::instance(), &Harvo::ApplicationState::NewTrayMessage);
    HSync::syncdata d(QStringLiteral("/u/Harvo/Sync"), QStringLiteral("/home/u/Sync"), QStringLiteral("u"),
        QStringLiteral("/home/u/data"), QStringLiteral("/home/u/data/db/dlsq.db"));
    const HUuid confirmed(FakeUuid::next());
    // A known id set beforehand lets the test tell a kept confirmation from a cleared one.
    d.last_confirmed = confirmed;
    SessionDatabase::startAnew(d, why);
    if (told.isEmpty()) {
        QCOMPARE(d.last_confirmed, confirmed);
        // Delivers what is already posted, so a message that was queued and not emitted at once
        // would still be counted.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(messages.size(), 0);
        return;
    }
    // Nothing is known: the next confirmation compares everything, deleting nothing.
    QVERIFY(d.last_confirmed.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    const auto message = messages.first().first().value<Harvo::TrayMessage>();
    QCOMPARE(message.title, QStringLiteral("Sync is checking all files"));
    // Only the start is compared, with %1 replaced by the local folder, here /home/u/Sync; the
    // message may go on after it.
    QVERIFY2(message.message.startsWith(told.arg(d.local)), qPrintable(message.message));
    QCOMPARE(message.kind, Harvo::TrayMessage::Notice);
}

QTEST_GUILESS_MAIN(tst_SessionDatabase)
#include "tst_sessiondatabase.moc"

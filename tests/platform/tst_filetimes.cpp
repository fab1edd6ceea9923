/*
 * Checks reading and setting file times as whole seconds since the epoch, through a path or an
 * open descriptor. Each test works on a fresh temporary tree, and failures show as -1 from the
 * getters and false from the setters.
 */
#include "filetimes.h"
#include "temptree.h"

#include <QtTest>

class TestFileTimes : public QObject
{
    Q_OBJECT
private slots:
    void setsModificationKeepingAccess()
    {
        TempTree tree;
        const QString path = tree.write(QStringLiteral("f"), "x");
        // Taken before the change: setting the modification time also writes the access time at
        // system level, so the old value has to be passed through.
        const QDateTime accessed = QFileInfo(path).lastRead();
        QVERIFY(platform::setModificationTime(path, 1234567890));
        QCOMPARE(platform::modificationTime(path), qint64(1234567890));
        QCOMPARE(QFileInfo(path).lastRead(), accessed);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(platform::setModificationTime(file.handle(), 987654321));
        file.close();
        QCOMPARE(platform::modificationTime(path), qint64(987654321));

        const QString folder = tree.mkdir(QStringLiteral("d"));
        QVERIFY(platform::setModificationTime(folder, 42));
        QCOMPARE(platform::modificationTime(folder), qint64(42));
    }

    void creationIgnoresChangeTime()
    {
        TempTree tree;
        const QString path = tree.write(QStringLiteral("f"), "x");
        QVERIFY(platform::setModificationTime(path, 1000));
        const qint64 created = platform::creationTime(path);
        // Two answers are accepted: 1000, the modification time just set, or a moment within the
        // last hour, as a real birth time would be.
        QVERIFY(created == 1000 || created >= QDateTime::currentSecsSinceEpoch() - 3600);
        // chmod and rename move the change time only.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        const QString renamed = tree.path(QStringLiteral("g"));
        QVERIFY(QFile::rename(path, renamed));
        QCOMPARE(platform::creationTime(renamed), created);
    }

    void badInputs()
    {
        QCOMPARE(platform::creationTime(QString()), qint64(-1));
        QCOMPARE(platform::modificationTime(QStringLiteral("/no/such/file")), qint64(-1));
        QCOMPARE(platform::creationTime(QStringLiteral("/no/such/file")), qint64(-1));
        QVERIFY(!platform::setModificationTime(QStringLiteral("/no/such/file"), 1));
        QVERIFY(!platform::setModificationTime(QString(), 1));
        // An int argument picks the descriptor overload, here with an invalid descriptor.
        QVERIFY(!platform::setModificationTime(-1, 1));
    }
};

QTEST_GUILESS_MAIN(TestFileTimes)
#include "tst_filetimes.moc"

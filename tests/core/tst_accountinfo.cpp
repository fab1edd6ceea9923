#include "accountinfo.h"

#include <QtTest>

using Harvo::AccountInfo;

namespace {

// Shaped like the API client's records, which the core cannot see.
struct ReplyDevice
{
    QString name, type, sid;
    qint64 size = 0;
    QDateTime modified;
    QString user;
    QList<int> mountPoints;
};

struct ReplyUser
{
    // Member has the value 2, which is the number the merge test expects in the record's
    // businessRole.
    enum Role { NoRole, Admin, Member };
    QString username, accountType;
    bool locked = false;
    qint64 capacity = 0;
    int maxDevices = 0, maxMobileDevices = 0;
    qint64 usage = 0;
    bool readLocked = false, writeLocked = false, soonTerminate = false;
    Error lockError;
    bool quotaWriteLocked = false, syncEnabled = false, folderShareEnabled = false;
    QString businessName;
    Role businessRole = NoRole;
    QList<ReplyDevice> devices;
};

} // namespace

class TestAccountInfo : public QObject
{
    Q_OBJECT

private slots:
    void emptyRecord();
    void mergeRefreshesAccountFieldsOnly();
    void predicates_data();
    void predicates();
};

void TestAccountInfo::emptyRecord()
{
    const AccountInfo info;
    QVERIFY(!info.loaded);
    QVERIFY(!info.isKnown());
    QVERIFY(!info.isFull());
    QVERIFY(!info.isUnlimited());
    QCOMPARE(info.capacity, 0);
    QCOMPARE(info.lockError.code(), Error::NoError);
    QVERIFY(info.devices.isEmpty());
}

// Fills both sides before merging, so the checks can tell what the reply overwrites from what
// survives. Account data comes from the reply, while loaded, password and deviceName keep the
// values the record had before.
void TestAccountInfo::mergeRefreshesAccountFieldsOnly()
{
    ReplyUser reply;
    reply.username = QStringLiteral("Alice");
    reply.capacity = 5000;
    reply.usage = 1234;
    reply.readLocked = true;
    reply.writeLocked = true;
    reply.lockError = Error(Error::ReadBrechLock, QString());
    reply.maxDevices = 7;
    reply.businessRole = ReplyUser::Member;
    reply.businessName = QStringLiteral("Acme");
    reply.quotaWriteLocked = true;
    reply.syncEnabled = true;
    ReplyDevice laptop;
    laptop.name = QStringLiteral("laptop");
    laptop.sid = QStringLiteral("S1");
    laptop.size = 99;
    reply.devices = { laptop };

    AccountInfo info;
    info.loaded = true;
    info.password = QStringLiteral("secret");
    info.deviceName = QStringLiteral("desk");
    // Set beforehand, so the later check shows that merge() itself clears the flag.
    info.stale = true;
    info.merge(reply);

    QCOMPARE(info.userName, QStringLiteral("Alice"));
    QCOMPARE(info.user.username, QStringLiteral("Alice"));
    QVERIFY(info.user.syncEnabled);
    QCOMPARE(info.capacity, 5000);
    QCOMPARE(info.usage, 1234);
    QVERIFY(info.readLocked && info.writeLocked && info.quotaWriteLocked);
    QCOMPARE(info.lockError.code(), Error::ReadBrechLock);
    QCOMPARE(info.maxDevices, 7);
    // One reply value feeds two fields, so both must come out as 7.
    QCOMPARE(info.maxDevicesCopy, 7);
    QCOMPARE(info.businessRole, 2);
    QCOMPARE(info.businessName, QStringLiteral("Acme"));
    QCOMPARE(info.devices.size(), 1);
    QCOMPARE(info.devices.at(0).sid, QStringLiteral("S1"));
    QCOMPARE(info.devices.at(0).size, 99);
    QVERIFY(!info.stale);
    QVERIFY(info.loaded);
    QCOMPARE(info.password, QStringLiteral("secret"));
    QCOMPARE(info.deviceName, QStringLiteral("desk"));

    // A signal spy keeps its arguments in variants, so the record has to come back out of a
    // QVariant with its values intact.
    const QVariant copy = QVariant::fromValue(info);
    QCOMPARE(copy.value<AccountInfo>().usage, 1234);
}

void TestAccountInfo::predicates_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<bool>("quotaLocked");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("unlimited");
    QTest::newRow("room left") << qint64(100) << qint64(99) << false << false << false;
    // Full begins at equality: usage 99 of 100 leaves room, 100 of 100 does not.
    QTest::newRow("usage equals capacity") << qint64(100) << qint64(100) << false << true << false;
    QTest::newRow("usage above capacity") << qint64(100) << qint64(150) << false << true << false;
    // A capacity of 0 does not count as full by itself, even with usage 10; in the next row the
    // quota lock alone makes it full.
    QTest::newRow("capacity 0") << qint64(0) << qint64(10) << false << false << false;
    QTest::newRow("capacity 0, quota locked") << qint64(0) << qint64(0) << true << true << false;
    QTest::newRow("unlimited") << qint64(-1) << qint64(1) << false << false << true;
    // As signed 32-bit numbers, 5 GiB would become 1073741824 and 6 GiB would become -2147483648,
    // so a narrowed comparison would answer "not full".
    QTest::newRow("beyond 32 bits") << qint64(5) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024
                                    << false << true << false;
}

void TestAccountInfo::predicates()
{
    QFETCH(qint64, capacity);
    QFETCH(qint64, usage);
    QFETCH(bool, quotaLocked);
    AccountInfo info;
    info.capacity = capacity;
    info.usage = usage;
    info.quotaWriteLocked = quotaLocked;
    QTEST(info.isFull(), "full");
    QTEST(info.isUnlimited(), "unlimited");
    // The role is still at its default here, so none of the capacity rows may turn the record into
    // a business account.
    QVERIFY(!info.isBusiness());
    info.businessRole = 1;
    QVERIFY(info.isBusiness());
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountInfo)
#include "tst_accountinfo.moc"

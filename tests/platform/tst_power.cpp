/*
 * Checks which power source platform::power() hands out, that a test can replace it, and how a
 * volume serial comes from the machine id. Replacements are process-wide, so each test takes its
 * own away before it ends.
 */
#include "computername.h"
#include "logindpower.h"
#include "nullpower.h"
#include "power.h"

#include <QtTest>

class TestPower : public QObject
{
    Q_OBJECT
private slots:
    void systemSourceFallsBack();
    void replacementIsUsed();
    void volumeSerialFromMachineId();
};

void TestPower::systemSourceFallsBack()
{
    platform::Power *system = platform::power();
    QVERIFY(system);
    // A second call must return the same object, since callers may keep the pointer.
    QCOMPARE(platform::power(), system);
    if (platform::LogindPower::available())
        QVERIFY(qobject_cast<platform::LogindPower *>(system));
    else
        QVERIFY(qobject_cast<platform::NullPower *>(system));
}

void TestPower::replacementIsUsed()
{
    platform::Power *system = platform::power();
    // The fake lives on the stack, so it has to be taken out again before this function returns.
    platform::NullPower fake;
    platform::setPower(&fake);
    QCOMPARE(platform::power(), &fake);
    QVERIFY(platform::power()->setSleepInhibited(true));
    QVERIFY(platform::power()->setSleepInhibited(false));
    QCOMPARE(fake.requests(), (QList<bool> { true, false }));
    // Null brings back the system source, the same object as before the replacement.
    platform::setPower(nullptr);
    QCOMPARE(platform::power(), system);
}

void TestPower::volumeSerialFromMachineId()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        QSKIP("no machine id on this system");
    // The first eight hex digits make the 32-bit serial: an id starting "0a1b2c3d" gives
    // 0x0a1b2c3d.
    const quint32 expected = file.read(8).toUInt(nullptr, 16);
    QCOMPARE(platform::volumeSerial(QStringLiteral("C:\\")), std::optional<quint32>(expected));
    platform::setVolumeSerialSource([](const QString &) { return std::optional<quint32>(); });
    QVERIFY(!platform::volumeSerial(QString()));
    platform::setVolumeSerialSource({});
}

QTEST_GUILESS_MAIN(TestPower)
#include "tst_power.moc"

// The sleep manager and the settings store meet in one process: the order in
// which the program first uses them must not matter.
#include "hcsettings.h"
#include "sleepmanager.h"

#include <QDir>
#include <QSettings>
#include <QtTest>

class TestSleepSetting : public QObject
{
    Q_OBJECT

private slots:
    void managerMadeBeforeTheSettingsReadsItsSetting();
};

void TestSleepSetting::managerMadeBeforeTheSettingsReadsItsSetting()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Harvo"));
    QCoreApplication::setApplicationName(QStringLiteral("HarvoClient"));
    const QString path = HCSettings::settingsFilePath(
        QCoreApplication::organizationName(), QCoreApplication::applicationName());
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("sleepManagerEnabled"), false);
    }
    // Nothing has asked for the settings store yet.
    QVERIFY(!sleepmanager::instance()->isEnabled());
    QVERIFY(!HCSettings::instance()->sleepManagerEnabled());
}

QTEST_GUILESS_MAIN(TestSleepSetting)
#include "tst_sleepsetting.moc"

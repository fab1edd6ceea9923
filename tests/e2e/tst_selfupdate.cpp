// A forced update end to end: the fake service publishes a newer version,
// the real client fetches it over TLS, verifies it, runs its update script
// (here a script that notes its argument) and ends. An offered update whose
// installer was replaced after the download is not run, and the user is told.
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

class tst_SelfUpdate : public QObject
{
    Q_OBJECT
private slots:
    void forcedUpdateIsInstalled();
    void replacedInstallerIsNotRun();
    void cleanupTestCase();

private:
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
};

void tst_SelfUpdate::forcedUpdateIsInstalled()
{
    QTemporaryDir release;
    QVERIFY(release.isValid());
    const QString marker = m_home.path(QStringLiteral("installed"));
    const auto write = [&release](const QString &name, const QByteArray &content) {
        QFile file(release.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(QStringLiteral("version"), "9.9.9.9\n");
    write(QStringLiteral("setup.bin"), QByteArray(200000, 'i'));
    write(QStringLiteral("update.bat"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.toUtf8() + "'\n");
    write(QStringLiteral("forced"), "");
    QVERIFY(m_service.start(true, { QStringLiteral("--update-folder"), release.path() }));

    m_home.setExtraCa(m_service.caFile());
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));

    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(
        QFile::exists(marker), qPrintable(QString::fromUtf8(m_home.log().right(6000))), 60000);
    // The client ends once the script runs (it may have ended already).
    QTRY_COMPARE_WITH_TIMEOUT(m_client.state(), QProcess::NotRunning, 30000);
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    const auto noted = [&marker] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The script may still be writing its line.
    QTRY_VERIFY_WITH_TIMEOUT(noted().endsWith(QStringLiteral(".bin")), 10000);
    const QString installer = noted();
    // The script got the very installer that was fetched, from the private folder.
    QVERIFY2(installer.endsWith(QStringLiteral("/setup.bin")), qPrintable(installer));
    QFile fetched(installer);
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), QByteArray(200000, 'i'));
    QVERIFY(installer.startsWith(m_home.path(QStringLiteral("runtime"))));
}

void tst_SelfUpdate::replacedInstallerIsNotRun()
{
    QTemporaryDir release;
    QVERIFY(release.isValid());
    FakeServiceProcess service;
    ClientHome home;
    QProcess client;
    const auto end = qScopeGuard([&client] {
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(20000))
                client.kill();
        }
    });
    const QString marker = home.path(QStringLiteral("installed"));
    const auto write = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    write(release.filePath(QStringLiteral("version")), "9.9.9.9\n");
    write(release.filePath(QStringLiteral("setup.bin")), QByteArray(200000, 'i'));
    write(release.filePath(QStringLiteral("update.bat")),
        "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.toUtf8() + "'\n");
    QVERIFY(service.start(true, { QStringLiteral("--update-folder"), release.path() }));
    home.setExtraCa(service.caFile());
    const int code = home.setUpUnattended(service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(home.log().right(6000))));
    QSettings ini(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    ini.sync();

    RestoreDriverClient driver;
    QProcessEnvironment env = home.environment();
    driver.addTo(&env);
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(client.waitForStarted(10000));
    QVERIFY(driver.connected(30000));
    QTRY_VERIFY2_WITH_TIMEOUT(home.log().contains("New version on interval"),
        qPrintable(QString::fromUtf8(home.log().right(6000))), 60000);

    // The installer the client fetched into its private folder is cut short.
    QString fetched;
    QDirIterator files(home.path(QStringLiteral("runtime")), { QStringLiteral("setup.bin") }, QDir::Files,
        QDirIterator::Subdirectories);
    if (files.hasNext())
        fetched = files.next();
    QVERIFY2(!fetched.isEmpty(), "no installer was fetched");
    write(fetched, QByteArray(1000, 'i'));

    QVERIFY(driver.okWithin({ { "cmd", "update" } }, 30000));
    QTRY_VERIFY2_WITH_TIMEOUT(home.log().contains("Message: An error occured"),
        qPrintable(QString::fromUtf8(home.log().right(6000))), 30000);
    QVERIFY(home.log().contains("does not match its MD5"));
    // The client runs on, and the replaced installer was never handed to the script.
    QCOMPARE(client.state(), QProcess::Running);
    QVERIFY(!QFile::exists(marker));
}

void tst_SelfUpdate::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

QTEST_GUILESS_MAIN(tst_SelfUpdate)
#include "tst_selfupdate.moc"

// A forced update end to end: the fake service publishes a newer version,
// the real client fetches it over TLS, verifies it, runs its update script
// (here a script that notes its argument) and ends.
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QTemporaryDir>

class tst_SelfUpdate : public QObject
{
    Q_OBJECT
private slots:
    void forcedUpdateIsInstalled();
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

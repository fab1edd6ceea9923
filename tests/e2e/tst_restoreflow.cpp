// The whole road of a restore: files backed up by the real client to the fake
// service program are chosen in the client's restore wizard, prepared as a
// restore job from the service's change log, and restored into a new folder,
// the client killed in the middle and started again; the restored tree must
// equal the original byte for byte.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

#include <QSettings>

#include <csignal>
#include <memory>

class tst_RestoreFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void restoredTreeEqualsTheOriginal();
    void cleanupTestCase();

private:
    QMap<QString, QString> held();
    void startClient();
    // The client with its main window, played by the restore driver.
    void startDrivenClient();
    void stopClient();
    void setDownloadRate(qint64 rate);

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    QString m_root;
    std::unique_ptr<RestoreDriverClient> m_driver;
};

void tst_RestoreFlow::initTestCase()
{
    for (const char *name : { "HARVO_CLIENT_BIN", "HARVO_FAKESERVICE_BIN" }) {
        if (qEnvironmentVariableIsEmpty(name))
            QFAIL(qPrintable(QStringLiteral("%1 names a program under test").arg(QLatin1String(name))));
    }
    QVERIFY(m_service.start());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));
}

QMap<QString, QString> tst_RestoreFlow::held()
{
    return treeFiles(
        m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

void tst_RestoreFlow::startClient()
{
    const int before = m_home.log().count("Starting ");
    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().count("Starting ") > before, 20000);
}

void tst_RestoreFlow::startDrivenClient()
{
    const int before = m_home.log().count("Starting ");
    m_driver = std::make_unique<RestoreDriverClient>();
    QProcessEnvironment env = m_home.environment();
    m_driver->addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().count("Starting ") > before, 20000);
    QVERIFY2(m_driver->connected(60000), m_home.log().right(3000).constData());
}

void tst_RestoreFlow::stopClient()
{
    m_client.terminate();
    QVERIFY2(m_client.waitForFinished(30000), m_home.log().right(6000).constData());
    // A crash in its teardown is a fault too.
    QVERIFY2(m_client.exitStatus() == QProcess::NormalExit && m_client.exitCode() == 0,
        m_home.log().right(6000).constData());
}

void tst_RestoreFlow::setDownloadRate(qint64 rate)
{
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    if (rate > 0)
        ini.setValue(QStringLiteral("network/downloadrate"), rate);
    else
        ini.remove(QStringLiteral("network/downloadrate"));
}

void tst_RestoreFlow::restoredTreeEqualsTheOriginal()
{
    QByteArray big(24 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); i += 512)
        big[i] = char(i / 512);
    writeFile(m_root + QStringLiteral("/big.bin"), big);
    writeFile(m_root + QStringLiteral("/empty.txt"), QByteArray());
    writeFile(m_root + QStringLiteral("/a/b/c/deep.txt"), "deep\n");
    writeFile(m_root + QStringLiteral("/Fotos Ærø/blåbær – søt.txt"), "non-ASCII names\n");
    for (int i = 0; i < 30; ++i)
        writeFile(m_root + QStringLiteral("/many/f%1.txt").arg(i), QByteArray(1000 + i, char('a' + i % 26)));
    const QMap<QString, QString> original = diskFiles(m_root);

    startClient();
    QTRY_COMPARE_WITH_TIMEOUT(held(), original, 240000);
    stopClient();

    // A slow line, so the client can be caught in the middle of the big file.
    setDownloadRate(4 * 1024 * 1024);
    const QString data = m_home.path(QStringLiteral("data/Harvo/HarvoClient"));
    const QString target = m_home.path(QStringLiteral("Restored"));
    startDrivenClient();
    // The backup folder is chosen in the restore wizard and restored into a new folder.
    QVERIFY(m_driver->okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QVERIFY(m_driver->okWithin({ { "cmd", "wizard" } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver->wizard().value(QLatin1String("open")).toBool(), 10000);
    QVERIFY(m_driver->okWithin({ { "cmd", "tick" }, { "path", "e2e-pc/Documents" } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver->wizard().value(QLatin1String("info")).toString().isEmpty(), 10000);
    QVERIFY(m_driver->ok({ { "cmd", "wbutton" }, { "name", "next" } }));
    QVERIFY(m_driver->ok({ { "cmd", "browse" } }));
    QTRY_VERIFY_WITH_TIMEOUT(m_driver->state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(QDir().mkpath(target));
    QVERIFY(m_driver->ok({ { "cmd", "choose" }, { "path", target } }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_driver->state().value(QLatin1String("dialog")).toBool(), 10000);
    QVERIFY(m_driver->okWithin({ { "cmd", "wbutton" }, { "name", "commit" } }, 10000));
    QTRY_VERIFY2_WITH_TIMEOUT(m_driver->wizard().value(QLatin1String("finish")).toBool(),
        qPrintable(m_driver->wizard().value(QLatin1String("summary")).toString()), 120000);
    const QString summary = m_driver->wizard().value(QLatin1String("summary")).toString();
    QVERIFY2(
        summary.startsWith(QString::number(original.size()) + QStringLiteral(" files")), qPrintable(summary));
    QVERIFY(m_driver->ok({ { "cmd", "wbutton" }, { "name", "finish" } }));

    // The download goes to its temporary name until it is whole.
    const QString partial = target + QStringLiteral("/Documents/big.bin.harvoboxdownload");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() >= big.size() / 4, 120000);
    QVERIFY(::kill(pid_t(m_client.processId()), SIGKILL) == 0);
    QVERIFY(m_client.waitForFinished(20000));
    const qint64 before = QFileInfo(partial).size();
    QVERIFY2(before < big.size(), "the restore finished before the client could be killed");
    QVERIFY(QDir(data + QStringLiteral("/db/jobs")).entryList({ QStringLiteral("*.db") }, QDir::Files).size()
        == 1);

    setDownloadRate(0);
    startClient();
    QMap<QString, QString> restored;
    QTRY_VERIFY_WITH_TIMEOUT(
        (restored = diskFiles(target + QStringLiteral("/Documents"))) == original, 240000);
    // The job is done: its database and its row are gone.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(data + QStringLiteral("/db/jobs")).entryList(QDir::Files).isEmpty(), 30000);
    QCOMPARE(QFile(target + QStringLiteral("/Documents/big.bin")).size(), qint64(big.size()));
    QVERIFY(!QFileInfo::exists(partial));
    // The part written before the kill was taken up with a range (a 206 reply), not fetched again.
    bool ranged = false;
    for (const QByteArray &line : m_home.log().split('\n'))
        ranged
            = ranged || (line.contains("][206] ") && line.contains("/big.bin?") && line.contains("mode=bin"));
    QVERIFY2(ranged, m_home.log().right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_home.log().contains("Completed job ok: " + QByteArray::number(original.size()) + " files"), 30000);
    stopClient();
}

void tst_RestoreFlow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

QTEST_GUILESS_MAIN(tst_RestoreFlow)
#include "tst_restoreflow.moc"

// A backup over TLS on loopback: the fake service program serves its test
// certificate, which the client trusts only through HARVO_EXTRA_CA_FILE, so
// the client's own trust path (bundle, extra CA, its chain check) runs.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QSettings>

class tst_BackupTls : public QObject
{
    Q_OBJECT
private slots:
    void backupOverTls();
    void cleanupTestCase();

private:
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
};

void tst_BackupTls::backupOverTls()
{
    QVERIFY(m_service.start(true));
    QVERIFY(m_service.baseUrl().scheme() == QLatin1String("https"));
    const QString root = m_home.path(QStringLiteral("Documents"));
    writeFile(root + QStringLiteral("/a/letter.txt"), "over TLS\n");
    writeFile(root + QStringLiteral("/data.bin"), QByteArray(300000, 'x'));

    m_home.setExtraCa(m_service.caFile());
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0,
        qPrintable(
            QStringLiteral("set-up exit %1\n%2").arg(code).arg(QString::fromUtf8(m_home.log().right(6000)))));

    m_home.startClient(m_client);
    QVERIFY(m_client.waitForStarted(10000));
    const QMap<QString, QString> expected = diskFiles(root);
    QTRY_COMPARE_WITH_TIMEOUT(
        treeFiles(m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents"))),
        expected, 120000);
    // On a failure the whole log shows which connection refused the chain.
    if (m_home.log().contains("Untrusted certificate chain")) {
        for (const QByteArray &line : m_home.log().split('\n'))
            qWarning("%s", line.constData());
    }
    QVERIFY(!m_home.log().contains("Untrusted certificate chain"));
}

void tst_BackupTls::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

QTEST_GUILESS_MAIN(tst_BackupTls)
#include "tst_backuptls.moc"

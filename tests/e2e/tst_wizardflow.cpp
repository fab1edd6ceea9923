// A new computer set up through the wizard: the real client starts the real
// sign-in program, a scripted browser signs in at the fake service's
// provider, the wizard is clicked through, and then the service holds the
// new device, its backup folder and the first backup. The restore page,
// visited right after, lists the new computer without a Reload.
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"
#include "scriptedbrowser.h"
#include "wizarddriverclient.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QUrlQuery>

#include <csignal>

class tst_WizardFlow : public QObject
{
    Q_OBJECT
private slots:
    void newComputerIsSetUp();
    void restorePageListsTheNewComputer();
    void init();
    void cleanup();

private:
    // Clicks the wizard through from its welcome page, signing in and naming
    // the computer; the sync folder it offered, or empty on a failure.
    QString setUpThroughWizard(WizardDriverClient &wizard, const QString &device);
    void startClient(const QProcessEnvironment &env);

    // Each test sets up a computer of its own.
    std::unique_ptr<FakeServiceProcess> m_service;
    std::unique_ptr<ClientHome> m_home;
    std::unique_ptr<QProcess> m_client;
};

void tst_WizardFlow::init()
{
    m_service = std::make_unique<FakeServiceProcess>();
    m_home = std::make_unique<ClientHome>();
    m_client = std::make_unique<QProcess>();
}

void tst_WizardFlow::cleanup()
{
    if (m_client->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_client->processId()), SIGTERM);
        if (!m_client->waitForFinished(30000)) {
            m_client->kill();
            m_client->waitForFinished(5000);
        }
    }
}

void tst_WizardFlow::startClient(const QProcessEnvironment &env)
{
    m_client->setProcessEnvironment(env);
    m_client->setProcessChannelMode(QProcess::MergedChannels);
    m_client->setStandardOutputFile(m_home->path(QStringLiteral("client.out")));
    m_client->start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client->waitForStarted(10000));
}

QString tst_WizardFlow::setUpThroughWizard(WizardDriverClient &wizard, const QString &device)
{
    QString syncFolder;
    [&] {
        // The client has no sign-in: it starts the wizard.
        QVERIFY2(wizard.connected(60000), m_home->log().right(3000).constData());
        QVERIFY(wizard.waitForPage(0));
        // The browser link of the welcome page shows after a while.
        QVERIFY(wizard.clickWhenShown(QStringLiteral("welcomeloginfooterbutton"), 30000));
        QTRY_COMPARE_WITH_TIMEOUT(wizard.opened.size(), 1, 15000);
        QCOMPARE(wizard.page(), 2);
        const QUrl authorization(wizard.opened.first());
        const QUrlQuery query(authorization);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QCOMPARE(query.queryItemValue(QStringLiteral("state")).size(), 32);

        ScriptedBrowser browser;
        ScriptedBrowser::Page callback;
        browser.signIn(authorization, QStringLiteral("demo"), QStringLiteral("demo-password"), &callback);
        QCOMPARE(callback.status, 200);
        QVERIFY(callback.body.contains("Login successful"));

        // Signed in: name the computer, keep the offered Documents folder.
        QVERIFY2(wizard.waitForPage(3, 60000), m_home->log().right(3000).constData());
        QVERIFY(wizard.click(QStringLiteral("pushButton_4")));
        QVERIFY(wizard.waitForPage(4));
        QVERIFY(wizard.setText(QStringLiteral("lineEdit"), device));
        QVERIFY(wizard.click(QStringLiteral("pushButton_5")));
        QVERIFY2(wizard.waitForPage(5, 60000), qPrintable(wizard.text(QStringLiteral("backupErrorLabel"))));
        QVERIFY(wizard.click(QStringLiteral("pushButton_6")));
        QVERIFY(wizard.waitForPage(6));
        const QString offered = wizard.text(QStringLiteral("syncLocationLabel"));
        QVERIFY(!offered.isEmpty());
        QVERIFY(wizard.click(QStringLiteral("pushButton_2")));
        syncFolder = offered;
    }();
    return syncFolder;
}

void tst_WizardFlow::newComputerIsSetUp()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service->start());
    m_home->setServiceHost(m_service->host());
    const QString documents = m_home->path(QStringLiteral("Documents"));
    QDir().mkpath(documents + QStringLiteral("/Letters"));
    for (const auto &file : { QStringLiteral("/Welcome.txt"), QStringLiteral("/Letters/letter.txt") }) {
        QFile f(documents + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("content of " + file.toUtf8());
    }

    WizardDriverClient wizard;
    QProcessEnvironment env = m_home->environment();
    wizard.addTo(&env);
    startClient(env);
    if (QTest::currentTestFailed())
        return;
    const QString syncFolder = setUpThroughWizard(wizard, QStringLiteral("wizard-pc"));
    QVERIFY(!syncFolder.isEmpty());

    // The computer is set up ...
    const QString ini = m_home->path(QStringLiteral("config/Harvo/HarvoClient.ini"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("setup/completed")).toBool(), 60000);
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("sync/local/location")).toString(),
        syncFolder);
    QVERIFY(
        m_service->view(QStringLiteral("/_fake/devices?user=demo")).contains(QStringLiteral("wizard-pc")));
    // The backup folder carries the standard folder's name in the wizard's language.
    const QStringList folders
        = m_service->view(QStringLiteral("/_fake/mountpoints?user=demo&device=wizard-pc"));
    QCOMPARE(folders.size(), 1);
    QVERIFY(folders.first().endsWith(QLatin1String(" live")));
    const QString folder = folders.first().chopped(5);
    QVERIFY2(folder == QLatin1String("My Documents") || folder == QLatin1String("Meine Dokumente"),
        qPrintable(folder));
    // ... and its first backup arrives.
    const QString tree = QStringLiteral("/_fake/tree?user=demo&device=wizard-pc&mountpoint=")
        + QString::fromLatin1(QUrl::toPercentEncoding(folder));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->view(tree).filter(QStringLiteral("F /")).size() == 2, 120000);
    QStringList expected;
    for (const QString &file : { QStringLiteral("/Letters/letter.txt"), QStringLiteral("/Welcome.txt") })
        expected << QStringLiteral("F %1 %2").arg(file,
            QString::fromLatin1(
                QCryptographicHash::hash("content of " + file.toUtf8(), QCryptographicHash::Md5).toHex()));
    QCOMPARE(m_service->view(tree).filter(QStringLiteral("F /")), expected);
}

// The window is open from the start, as after a click on the tray while the
// wizard runs; the user visits the restore page once the wizard is done.
void tst_WizardFlow::restorePageListsTheNewComputer()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service->start());
    m_home->setServiceHost(m_service->host());
    QDir().mkpath(m_home->path(QStringLiteral("Documents")));

    // Both programs are driven: the sign-in program by the wizard driver,
    // the client's window by the restore driver.
    WizardDriverClient wizard;
    RestoreDriverClient restore;
    QProcessEnvironment env = m_home->environment();
    QProcessEnvironment wizardEnv;
    wizard.addTo(&wizardEnv);
    restore.addWindowed(&env);
    for (const QString &name :
        { QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("QT_QPA_GENERIC_PLUGINS") }) {
        const QChar separator = name == QLatin1String("QT_PLUGIN_PATH") ? QLatin1Char(':') : QLatin1Char(',');
        env.insert(name, env.value(name) + separator + wizardEnv.value(name));
    }
    startClient(env);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(restore.connected(60000), m_home->log().right(3000).constData());
    QVERIFY(!setUpThroughWizard(wizard, QStringLiteral("first-pc")).isEmpty());
    const QString ini = m_home->path(QStringLiteral("config/Harvo/HarvoClient.ini"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("setup/completed")).toBool(), 60000);
    QVERIFY(m_service->view(QStringLiteral("/_fake/devices?user=demo")).contains(QStringLiteral("first-pc")));

    QVERIFY(restore.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(
        restore.state().value(QLatin1String("page")).toString(), QStringLiteral("Restore"), 10000);
    // The new computer is listed without a Reload, and the signed-in user is
    // never told that nobody is signed in.
    QStringList statuses;
    QStringList rows;
    const bool listed = QTest::qWaitFor(
        [&] {
            const QJsonObject state = restore.state();
            const QString status = state.value(QLatin1String("status")).toString();
            if (!status.isEmpty() && !statuses.contains(status))
                statuses << status;
            rows.clear();
            for (const QJsonValue &row : state.value(QLatin1String("rows")).toArray())
                rows << row.toString();
            return rows.contains(QStringLiteral("first-pc"));
        },
        60000);
    const QString seen
        = rows.join(QLatin1Char(',')) + QStringLiteral(" | ") + statuses.join(QLatin1Char(';'));
    QVERIFY2(listed, qPrintable(seen));
    for (const QString &status : qAsConst(statuses)) {
        QVERIFY2(
            !status.startsWith(QLatin1String("Could not load")) && status != QLatin1String("Not signed in"),
            qPrintable(seen));
    }
    QVERIFY(restore.ok({ { "cmd", "grab" },
        { "path",
            QCoreApplication::applicationDirPath() + QStringLiteral("/restorepage-first-visit.png") } }));
}

QTEST_GUILESS_MAIN(tst_WizardFlow)
#include "tst_wizardflow.moc"

// One screenshot of every wizard page, taken from the X server (Xvfb) so
// that the embedded sign-in's web content is in the picture too: the web
// view shows the fake provider's sign-in page and signs in through it.
// The pictures go to "wizard-screens" in the build folder.
#include "fakeoidchandler.h"
#include "fakeservice.h"
#include "wizardfixture.h"

#include <QUrlQuery>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

namespace {

// The order must match the wizard's own page numbers, since current_page() is compared with these
// as plain integers, from Welcome as 0 to Reauth as 7.
enum Page { Welcome, WebView, Loading, BackupInfo, Backup, SyncInfo, Sync, Reauth };

} // namespace

class TestWizardScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPage();
    void reauthorisationPage();

private:
    void shoot(SetupDialog *wizard, const QString &name);

    FakeService m_service;
    std::shared_ptr<FakeOidcHandler> m_oidc;
    QTemporaryDir m_data;
    QString m_folder;
};

void TestWizardScreens::initTestCase()
{
    // A skip in initTestCase() skips the test functions of the whole class.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (runs under xvfb-run)");
    // The service must be running before the handler is made, because the handler is given its
    // base URL.
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_oidc = std::make_shared<FakeOidcHandler>(m_service.baseUrl());
    m_oidc->addAccount(QStringLiteral("anna"), QStringLiteral("pw"));
    m_service.addHandler(m_oidc);
    m_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/wizard-screens");
    QVERIFY(QDir().mkpath(m_folder));
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents")));
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures")));
}

// The wizard must have been shown before, as windowHandle() is null until there is a native
// window. A failed QVERIFY leaves only this function: the test is marked as failed, but the caller
// goes on to its next page.
void TestWizardScreens::shoot(SetupDialog *wizard, const QString &name)
{
    QTest::qWait(300); // let the page paint
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    const QPixmap shot = wizard->windowHandle()->screen()->grabWindow(wizard->winId());
    QVERIFY(!shot.isNull());
    // The page number comes first in the file name, so the pictures sort in page order, as in
    // "2-loading.png".
    QVERIFY(
        shot.save(QStringLiteral("%1/%2-%3.png").arg(m_folder).arg(wizard->current_page()).arg(name), "PNG"));
}

void TestWizardScreens::everyPage()
{
    auto config = wizardConfig(m_service.baseUrl().toString() + m_oidc->authorizationPath());
    SetupDialog wizard(wizardSettings(true, m_data.path()));
    Outcome outcome;
    wizard.set_done_callback([&outcome](Error e) {
        ++outcome.calls;
        outcome.error = e;
    });
    wizard.show();
    shoot(&wizard, QStringLiteral("welcome"));

    // The spy has to exist before the sign-in, since it only records signals sent after it was
    // made.
    QSignalSpy login(&wizard, &SetupDialog::login_request);
    wizard.form().pushButton->click();
    QCOMPARE(wizard.current_page(), int(Loading));
    // This picture must be taken before the configuration is handed over, because the wizard then
    // leaves the loading page.
    shoot(&wizard, QStringLiteral("loading"));
    wizard.set_openid_config(config, true);
    auto *view = wizard.findChild<QWebEngineView *>();
    QVERIFY(view);
    // The title shows that the provider's page has arrived, so the script below will find its
    // form. Only after that is the wizard expected to switch from the loading page to the web
    // view.
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("Sign in"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(wizard.current_page(), int(WebView), 10000);
    shoot(&wizard, QStringLiteral("webview"));

    // The embedded sign-in, as a user would type it.
    view->page()->runJavaScript(QStringLiteral("document.querySelector('[name=username]').value='anna';"
                                               "document.querySelector('[name=password]').value='pw';"
                                               "document.querySelector('form').submit();"));
    // runJavaScript() returns before the script has run, so the sign-in is awaited through the
    // wizard's signal.
    QTRY_COMPARE_WITH_TIMEOUT(login.size(), 1, 30000);
    QVERIFY(!login.at(0).at(1).toString().isEmpty());
    // S256 means that the request carried a hashed PKCE challenge, not the plain verifier.
    QCOMPARE(QUrlQuery(m_oidc->lastAuthorization()).queryItemValue(QStringLiteral("code_challenge_method")),
        QStringLiteral("S256"));

    // From here on the test itself plays the part of the wizard's caller and answers its requests
    // with success, so no real login or device is needed to reach the later pages.
    wizard.login_response(Error(), QString(), {});
    shoot(&wizard, QStringLiteral("backupinfo"));
    wizard.form().pushButton_4->click();
    shoot(&wizard, QStringLiteral("backup"));
    wizard.form().pushButton_5->click();
    // Both answers are given before the next picture, which is meant to show the page after the
    // backup step.
    wizard.device_created(Error());
    wizard.added_backup_folders(Error());
    shoot(&wizard, QStringLiteral("syncinfo"));
    wizard.form().pushButton_6->click();
    shoot(&wizard, QStringLiteral("sync"));
    // The last page is shown but not confirmed, so the wizard must not have reported that it is
    // done.
    QCOMPARE(outcome.calls, 0);
}

void TestWizardScreens::reauthorisationPage()
{
    // With false as the first setting the wizard opens directly on the reauthorisation page,
    // without a click.
    SetupDialog wizard(wizardSettings(false, m_data.path()));
    wizard.show();
    QCOMPARE(wizard.current_page(), int(Reauth));
    shoot(&wizard, QStringLiteral("reauth"));
}

int main(int argc, char **argv)
{
    // Chromium refuses to start as root with its sandbox on. The variable must be set before the
    // web engine starts.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs shared OpenGL contexts, and the attribute only takes effect if set before
    // the application object is made. That order is why the test has its own main().
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWizardScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "screens_wizard.moc"

/*
 * Walks SetupDialog through first set-up and reauthorisation, with the test playing both partners
 * of the wizard. BrowserStandIn catches the addresses it opens, sendCallback() plays the browser's
 * return to the local port, and direct calls such as login_response() or device_created() play the
 * main program's answers to the requests recorded by signal spies. make() has to come first, then
 * signIn() or toBackupPage() bring the wizard to the page a test is about. m_outcome counts the
 * calls of the done callback, so both a missing end and a doubled one show up.
 */
#include "defaultfolderwidget.h"
#include "wizardfixture.h"

#include <QDesktopServices>

// Takes the place of the desktop's browser and keeps the addresses in the order they were opened.
// It is a QObject with a slot because QDesktopServices calls its handler by method name.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    BrowserStandIn()
    {
        // file is caught too, so an address of that kind let through by mistake lands in the list
        // instead of starting a program.
        for (const char *scheme : { "http", "https", "file" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~BrowserStandIn() override
    {
        for (const char *scheme : { "http", "https", "file" })
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

// The values must equal the numbers current_page() returns. The order matters as well:
// closingOnEveryPage() relies on Sync coming after SyncInfo.
enum Page { Welcome, WebView, Loading, BackupInfo, Backup, SyncInfo, Sync, Reauth };

// Takes a plain number so that a test can pass a bare code such as 3 as well as a named one.
Error err(int code, const QString &text = QString())
{
    return Error(Error::ErrorType(code), text);
}

} // namespace

class TestSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstSetUpRoad();
    void signInAnswers_data();
    void signInAnswers();
    void lockedAccountOpensPayment();
    void deviceAnswers_data();
    void deviceAnswers();
    void invalidDeviceName();
    void noFolderTicked();
    void syncDeclined();
    void staleAnswersIgnored();
    void closingOnEveryPage_data();
    void closingOnEveryPage();
    void reauthorisation();
    void invalidConfigAsksAgain();
    void signInBeforeConfig();

private:
    void make(bool initialSetup);
    void signIn(const QStringList &devices = {});
    void toBackupPage();

    // Shared by all tests of the class; init() does not renew it.
    QTemporaryDir m_data;
    std::unique_ptr<BrowserStandIn> m_browser;
    std::unique_ptr<SetupDialog> m_wizard;
    // Kept here as well as handed to the wizard, so a test can read the callback port and alter
    // the provider address later.
    std::shared_ptr<hauth::openidcconfig> m_config;
    Outcome m_outcome;
};

void TestSetupDialog::initTestCase()
{
    // One standard folder to offer; the others do not exist in this home.
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents/sub")));
}

void TestSetupDialog::init()
{
    // Runs before every test and every data row, so counts of opened addresses and done calls
    // start from zero each time.
    m_browser = std::make_unique<BrowserStandIn>();
    m_outcome = Outcome();
    m_config = wizardConfig(QStringLiteral("https://id.example/realms/r/auth"));
}

void TestSetupDialog::cleanup()
{
    m_wizard.reset();
    m_browser.reset();
}

void TestSetupDialog::make(bool initialSetup)
{
    m_wizard = std::make_unique<SetupDialog>(wizardSettings(initialSetup, m_data.path()));
    // Counts instead of only storing the error, because a second call with the same error would
    // otherwise go unnoticed.
    m_wizard->set_done_callback([this](Error e) {
        ++m_outcome.calls;
        m_outcome.error = e;
    });
    m_wizard->show();
}

// Plays one complete browser sign-in and leaves the wizard wherever a successful answer takes it.
// It needs a wizard from make() that has opened no address yet, since exactly one is expected. A
// failed check in here returns from this helper only, and the calling test carries on.
void TestSetupDialog::signIn(const QStringList &devices)
{
    m_wizard->set_openid_config(m_config, true);
    QSignalSpy login(m_wizard.get(), &SetupDialog::login_request);
    m_wizard->form().webviewloginfooterbutton->click();
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_wizard->current_page(), int(Loading));
    QCOMPARE(m_wizard->form().loadingLabel->text(), QStringLiteral("Waiting for login hint from browser"));
    // The callback has to bring back the state value that the wizard put into the address, so it
    // is read from there and not made up.
    const QString state = QUrlQuery(m_browser->opened.first()).queryItemValue(QStringLiteral("state"));
    QVERIFY(sendCallback(m_config->port, "code=C0DE&state=" + state).startsWith("HTTP/1.0 200"));
    // Nothing waits in between, so the request must have gone out by the time sendCallback()
    // returns.
    QCOMPARE(login.size(), 1);
    QCOMPARE(login.at(0).at(1).toString(), QStringLiteral("C0DE"));
    QCOMPARE(m_wizard->form().loadingLabel->text(), QStringLiteral("Configuring session"));
    // The address is kept by the wizard and opened later when the device limit is hit; the device
    // names are the ones the account already has.
    m_wizard->login_response(Error(), QStringLiteral("https://shop.example/pay"), devices);
}

void TestSetupDialog::toBackupPage()
{
    // The lower-case name is what firstSetUpRoad() matches against a typed LAPTOP.
    signIn({ QStringLiteral("Office PC"), QStringLiteral("laptop") });
    QCOMPARE(m_wizard->current_page(), int(BackupInfo));
    m_wizard->form().pushButton_4->click();
    QCOMPARE(m_wizard->current_page(), int(Backup));
}

// The one test that takes every step of a first set-up in order, answering each request before the
// next page is expected.
void TestSetupDialog::firstSetUpRoad()
{
    make(true);
    QCOMPARE(m_wizard->current_page(), int(Welcome));
    QCOMPARE(m_wizard->windowTitle(), QStringLiteral("Welcome to Harvobox"));
    QVERIFY(!m_wizard->form().welcomeloginfooterbutton->isVisible());
    toBackupPage();
    // The offered folder's row counts in the background.
    auto *row = m_wizard->findChild<defaultfolderwidget *>();
    QVERIFY(row);
    QTRY_VERIFY(row->counted());

    // A spy records only from its creation on, so all three are in place before the first click.
    QSignalSpy device(m_wizard.get(), &SetupDialog::device_create_request);
    QSignalSpy folders(m_wizard.get(), &SetupDialog::add_backup_folders_request);
    QSignalSpy sync(m_wizard.get(), &SetupDialog::setup_sync_request_please);
    m_wizard->form().lineEdit->setText(QStringLiteral("LAPTOP"));
    m_wizard->form().pushButton_5->click();
    QCOMPARE(device.size(), 1);
    // The typed LAPTOP equals the known device laptop except for case, so the request carries the
    // known spelling first and the typed one second.
    QCOMPARE(device.at(0).at(0).toString(), QStringLiteral("laptop"));
    QCOMPARE(device.at(0).at(1).toString(), QStringLiteral("LAPTOP"));
    QCOMPARE(m_wizard->current_page(), int(Loading));

    m_wizard->device_created(Error());
    // The folders are asked for only after the device has been created.
    QCOMPARE(folders.size(), 1);
    const auto list = folders.at(0).at(0).value<QList<backup_folder>>();
    QCOMPARE(list.size(), 1);
    // The name shown for the folder differs from its name on disk, which stays in the path.
    QCOMPARE(list.at(0).name, QStringLiteral("My Documents"));
    QCOMPARE(list.at(0).path, QDir::homePath() + QStringLiteral("/Documents"));
    m_wizard->added_backup_folders(Error());
    QCOMPARE(m_wizard->current_page(), int(SyncInfo));
    m_wizard->form().pushButton_6->click();
    QCOMPARE(m_wizard->current_page(), int(Sync));
    m_wizard->form().pushButton_2->click();
    QCOMPARE(sync.size(), 1);
    const auto req = sync.at(0).at(0).value<login_ipc::setup_sync_request_data>();
    QCOMPARE(req.local, QDir::homePath() + QStringLiteral("/Harvobox"));
    QVERIFY(req.remote.isEmpty() && req.appdata.isEmpty() && req.username.isEmpty());
    // Asking for the sync is not yet the end; the done callback has to wait for the answer to it.
    QCOMPARE(m_outcome.calls, 0);
    m_wizard->setup_sync(Error());
    QCOMPARE(m_outcome.calls, 1);
    QCOMPARE(m_outcome.error.code(), Error::NoError);
    QVERIFY(!m_wizard->isVisible());
    m_wizard->close();
    QCOMPARE(m_outcome.calls, 1); // no cancellation after the end
}

void TestSetupDialog::signInAnswers_data()
{
    QTest::addColumn<bool>("initialSetup");
    QTest::addColumn<int>("page");
    QTest::newRow("first set-up") << true << int(Welcome);
    QTest::newRow("reauthorisation") << false << int(Reauth);
}

// A refused sign-in must lead back to the page its road began on, with the error on that page's
// own label.
void TestSetupDialog::signInAnswers()
{
    QFETCH(bool, initialSetup);
    QFETCH(int, page);
    make(initialSetup);
    m_wizard->set_openid_config(m_config, true);
    m_wizard->form().webviewloginfooterbutton->click();
    const QString state = QUrlQuery(m_browser->opened.first()).queryItemValue(QStringLiteral("state"));
    // This callback brings a state but no code, and the test still expects the login answer that
    // follows to be taken.
    sendCallback(m_config->port, "state=" + state);
    m_wizard->login_response(err(3, QStringLiteral("The code was refused")), QString(), {});
    QCOMPARE(m_wizard->current_page(), page);
    const QLabel *label
        = initialSetup ? m_wizard->form().welcomeErrorLabel : m_wizard->form().reauthErrorLabel;
    QCOMPARE(label->text(), QStringLiteral("The code was refused"));
    QCOMPARE(m_outcome.calls, 0);
}

void TestSetupDialog::lockedAccountOpensPayment()
{
    make(true);
    m_wizard->set_openid_config(m_config, true);
    m_wizard->form().webviewloginfooterbutton->click();
    const QString state = QUrlQuery(m_browser->opened.first()).queryItemValue(QStringLiteral("state"));
    sendCallback(m_config->port, "code=x&state=" + state);
    // The error carries no text, so the message checked below is the wizard's own.
    m_wizard->login_response(err(Error::ReadExpireLock), QStringLiteral("https://shop.example/pay"), {});
    QCOMPARE(m_wizard->current_page(), int(Welcome));
    QCOMPARE(m_wizard->form().welcomeErrorLabel->text(),
        QStringLiteral("Your account is locked. You can unlock it by updating your credit card"));
    // Both start pages are prepared, although only one of them is on show.
    QCOMPARE(m_wizard->form().reauthErrorLabel->text(), m_wizard->form().welcomeErrorLabel->text());
    QCOMPARE(m_wizard->form().pushButton->text(), QStringLiteral("Update Credit Card"));
    QCOMPARE(m_wizard->form().reauthbutton->text(), QStringLiteral("Update Credit Card"));
    // The button that normally starts the sign-in now leads to the payment page, so the second
    // address opened is the one from the login answer.
    m_wizard->form().pushButton->click();
    QCOMPARE(m_browser->opened.size(), 2);
    QCOMPARE(m_browser->opened.last(), QUrl(QStringLiteral("https://shop.example/pay")));
    QCOMPARE(m_wizard->current_page(), int(Welcome)); // no sign-in started
}

void TestSetupDialog::deviceAnswers_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("device limit") << int(Error::CapacityError)
                                  << "Your subscription does not allow additional devices. You can <a "
                                     "href=\"#\">upgrade</a> your subscription to get unlimited devices.";
    QTest::newRow("other error") << 3 << "Device name taken";
}

void TestSetupDialog::deviceAnswers()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    make(true);
    toBackupPage();
    // The trailing blanks are dropped before the request. No known device has this name, so both
    // arguments are the same, unlike in firstSetUpRoad().
    m_wizard->form().lineEdit->setText(QStringLiteral("Home PC  "));
    QSignalSpy device(m_wizard.get(), &SetupDialog::device_create_request);
    m_wizard->form().pushButton_5->click();
    QCOMPARE(device.at(0).at(0).toString(), QStringLiteral("Home PC"));
    QCOMPARE(device.at(0).at(1).toString(), QStringLiteral("Home PC"));
    // Both rows pass the same text, but it is shown only for code 3; the device limit replaces it
    // with the wizard's message and link.
    m_wizard->device_created(err(code, QStringLiteral("Device name taken")));
    QCOMPARE(m_wizard->current_page(), int(Backup));
    QCOMPARE(m_wizard->form().backupErrorLabel->text(), text);
    if (code == Error::CapacityError) {
        // The link target is a mere marker. Emitting the signal stands for a click on it, which
        // must open the address received at sign-in.
        emit m_wizard->form().backupErrorLabel->linkActivated(QStringLiteral("#"));
        QCOMPARE(m_browser->opened.last(), QUrl(QStringLiteral("https://shop.example/pay")));
    }
}

void TestSetupDialog::invalidDeviceName()
{
    make(true);
    toBackupPage();
    QSignalSpy device(m_wizard.get(), &SetupDialog::device_create_request);
    // Five characters are within the allowed length, so the colon alone makes this name invalid.
    m_wizard->form().lineEdit->setText(QStringLiteral("My:PC"));
    m_wizard->form().pushButton_5->click();
    QCOMPARE(device.size(), 0);
    QCOMPARE(m_wizard->current_page(), int(Backup));
    QVERIFY(m_wizard->form().backupErrorLabel->text().startsWith(
        QStringLiteral("Devicename is invalid. Must be between 4 and 64 characters")));
}

void TestSetupDialog::noFolderTicked()
{
    make(true);
    toBackupPage();
    for (auto *row : m_wizard->findChildren<defaultfolderwidget *>())
        row->checkBox()->setChecked(false);
    QSignalSpy folders(m_wizard.get(), &SetupDialog::add_backup_folders_request);
    m_wizard->form().pushButton_5->click();
    m_wizard->device_created(Error());
    // With nothing ticked no empty request is sent, and the wizard moves on without waiting for
    // added_backup_folders().
    QCOMPARE(folders.size(), 0);
    QCOMPARE(m_wizard->current_page(), int(SyncInfo));
}

// The buttons are clicked in code, which works on a page that is not on show, so the wizard need
// not be walked to the sync page.
void TestSetupDialog::syncDeclined()
{
    make(true);
    m_wizard->form().checkBox->setChecked(false);
    QVERIFY(!m_wizard->form().pushButton_7->isEnabled());
    QVERIFY(m_wizard->form().pushButton_7->styleSheet().contains(QStringLiteral("#a8a8a8")));
    m_wizard->form().checkBox->setChecked(true);
    QVERIFY(m_wizard->form().pushButton_7->isEnabled());
    QVERIFY(m_wizard->form().pushButton_7->styleSheet().contains(QStringLiteral("#9C61E8")));
    m_wizard->form().checkBox->setChecked(false);
    QSignalSpy sync(m_wizard.get(), &SetupDialog::setup_sync_request_please);
    m_wizard->form().pushButton_2->click();
    QCOMPARE(sync.size(), 0);
    // Declining needs no answer from the main program: the wizard is done at once, and without an
    // error.
    QCOMPARE(m_outcome.calls, 1);
    QCOMPARE(m_outcome.error.code(), Error::NoError);
}

void TestSetupDialog::staleAnswersIgnored()
{
    make(true);
    // Nothing asked yet: answers change nothing.
    m_wizard->login_response(Error(), QString(), {});
    m_wizard->device_created(Error());
    m_wizard->added_backup_folders(Error());
    m_wizard->setup_sync(Error());
    QCOMPARE(m_wizard->current_page(), int(Welcome));
    QCOMPARE(m_outcome.calls, 0);
    toBackupPage();
    // The sign-in has been answered already; if this error were taken, the wizard would fall back
    // to the welcome page.
    m_wizard->login_response(err(3, QStringLiteral("late")), QString(), {}); // a second answer
    QCOMPARE(m_wizard->current_page(), int(Backup));
}

void TestSetupDialog::closingOnEveryPage_data()
{
    QTest::addColumn<int>("page");
    // Reauth is left out because it belongs to the other road, while every row here runs a first
    // set-up.
    for (int p : { Welcome, Loading, BackupInfo, Backup, SyncInfo, Sync })
        QTest::newRow(qPrintable(QString::number(p))) << p;
}

void TestSetupDialog::closingOnEveryPage()
{
    QFETCH(int, page);
    make(true);
    // No configuration has been set at this point, so the click leaves the wizard waiting on the
    // loading page.
    if (page == Loading)
        m_wizard->form().pushButton->click();
    else if (page == BackupInfo)
        signIn();
    else if (page != Welcome)
        toBackupPage();
    // Holds for SyncInfo (6 - 1 = 5 in the enum) and Sync (6). Both need the device and folder
    // answers, and Sync then takes one more click.
    if (page >= SyncInfo) {
        m_wizard->form().pushButton_5->click();
        m_wizard->device_created(Error());
        m_wizard->added_backup_folders(Error());
    }
    if (page == Sync)
        m_wizard->form().pushButton_6->click();
    QCOMPARE(m_wizard->current_page(), page);
    m_wizard->close();
    QCOMPARE(m_outcome.calls, 1);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);
}

// Here a successful sign-in is already the end: no device, folder or sync page follows, and the
// page stays on Loading.
void TestSetupDialog::reauthorisation()
{
    make(false);
    QCOMPARE(m_wizard->current_page(), int(Reauth));
    QCOMPARE(m_wizard->windowTitle(), QStringLiteral("Reauthorize your computer"));
    signIn();
    QCOMPARE(m_outcome.calls, 1);
    QCOMPARE(m_outcome.error.code(), Error::NoError);
    QCOMPARE(m_wizard->current_page(), int(Loading));
    m_wizard->close();
    QCOMPARE(m_outcome.calls, 1); // done once: no quit after the success
}

void TestSetupDialog::invalidConfigAsksAgain()
{
    make(true);
    QSignalSpy again(m_wizard.get(), &SetupDialog::need_new_config);
    m_wizard->set_openid_config(m_config, false);
    m_wizard->form().pushButton->click();
    QCOMPARE(m_wizard->current_page(), int(Welcome));
    QCOMPARE(m_wizard->form().welcomeErrorLabel->text(),
        QStringLiteral("Unknown error. Could not load configuration. Please try again later."));
    // The request for a new configuration may come with a delay, so it is waited for and must come
    // just once.
    QTRY_COMPARE_WITH_TIMEOUT(again.size(), 1, 5000);
    QCOMPARE(m_wizard->callback_server()->port(), -1);
}

void TestSetupDialog::signInBeforeConfig()
{
    make(true);
    m_wizard->form().webviewloginfooterbutton->click();
    QCOMPARE(m_wizard->current_page(), int(Loading));
    QCOMPARE(m_wizard->form().loadingLabel->text(), QStringLiteral("Loading configuration"));
    QCOMPARE(m_browser->opened.size(), 0);
    // The browser sign-in asked for starts once the configuration is here.
    m_wizard->set_openid_config(m_config, true);
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_wizard->form().loadingLabel->text(), QStringLiteral("Waiting for login hint from browser"));
    // A provider address outside https and the provider's own origin is refused.
    m_config->ptr->authorization_endpoint = QStringLiteral("file:///etc/passwd");
    // The address was changed through the shared configuration, which is then handed over again
    // before the next attempt.
    m_wizard->set_openid_config(m_config, true);
    // Taken before the click, because a refused address must leave the wizard on the page it was
    // on.
    const int page = m_wizard->current_page();
    m_wizard->form().webviewloginfooterbutton->click();
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_wizard->current_page(), page);
}

QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"

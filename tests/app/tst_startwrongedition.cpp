// An account of another edition of the product: the client stops its
// engines and asks, in a message box, whether to reset and sign in as
// another user or to quit and download the app of the account's edition.
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "messageboxanswer.h"
#include "reset/resetlauncher.h"
#include "reset/resetplan.h"
#include "shelltestsupport.h"
#include "tokens/store.h"
#include "whitelabel.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <QtTest>

namespace {

// Takes the place of the real launcher, so that a reset is recorded and reported as started while
// no process runs.
class RecordingLauncher : public ResetLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        // One entry for each launch, the program first and its arguments after it.
        launches.append(QStringList { program } + arguments);
        return true;
    }
    QList<QStringList> launches;
};

// Both answers must match the button texts letter for letter, since they are compared with the
// box's buttons and name the one to press.
const QString ResetAnswer = QStringLiteral("Reset Marvola Zoziz and log in with a different user");
const QString CloseAnswer = QStringLiteral("Close application and download correct app");

// Builds the expected text for an edition name. An empty name leaves two spaces between "your" and
// "account", which the last replace turns into one, so the same helper serves the row for an
// unknown edition.
QString informativeFor(const QString &edition)
{
    return QStringLiteral(
        "You are using a Marvola Zoziz app to backup and synchronize your files, but your %1 "
        "account is no longer compatible with this app\n\nPlease download a new app to continue")
        .arg(edition)
        .replace(QLatin1String("  "), QLatin1String(" "));
}

} // namespace

// Stands in for the browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// The tests run in the order of their slots and share one client: the first starts it, and the
// rows of the second raise the mismatch again on the sign-in manager that is current by then.
class tst_StartWrongEdition : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void anotherEditionsAccountIsAskedToResetOrDownload();
    void closingOpensTheEditionsPageAndQuits_data();
    void closingOpensTheEditionsPageAndQuits();
    void cleanupTestCase();

private:
    // Runs the application's own event loop until something quits it: 0 then, 99 when nothing did.
    static int runUntilQuit(int limitMs);

    // Declared ahead of the client, so the service outlives it: members are destroyed in reverse
    // order.
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::shared_ptr<RecordingLauncher> m_launcher = std::make_shared<RecordingLauncher>();
    UrlRecorder m_browser;
    std::unique_ptr<HarvoClient> m_client;
};

// Returns the exit code of the loop. The timer is local, so it is gone on return and cannot end a
// later run with 99.
int tst_StartWrongEdition::runUntilQuit(int limitMs)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(limitMs);
    return QCoreApplication::exec();
}

void tst_StartWrongEdition::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    // Alice's account now belongs to another edition than this build's.
    const QJsonObject customer { { QStringLiteral("email"), QStringLiteral("alice@example.org") },
        { QStringLiteral("brand_code"), QStringLiteral("WENDRA") },
        { QStringLiteral("customer_group_code"), QStringLiteral("WENDRA") } };
    m_service.route("GET", "/account/v1/customer", FakeReply::json(QJsonDocument(customer).toJson()));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    ResetLauncher::setInstance(m_launcher);
    // Qt calls the slot by its name, "open", for each https address the application opens, so no
    // real browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    // Only built here. The first test starts it, once the answer to the box is ready.
    m_client = std::make_unique<HarvoClient>();
}

void tst_StartWrongEdition::anotherEditionsAccountIsAskedToResetOrDownload()
{
    MessageBoxAnswer box;
    // Set before start(), because the box can come up at any time after it and needs its answer
    // waiting.
    box.answerNext(ResetAnswer, QStringLiteral("wrongedition.png"));
    m_client->start();
    // The sign-in and the account request happen in the event loop, which this macro keeps running
    // while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 30000);
    QCOMPARE(box.text,
        QStringLiteral("The Marvola Zoziz app is no longer compatible with your Wendra Sky account"));
    QCOMPARE(box.informative, informativeFor(QStringLiteral("Wendra Sky")));
    // Compared as sets, as the order of the buttons depends on the platform's layout.
    QCOMPARE(
        QSet<QString>(box.buttons.begin(), box.buttons.end()), (QSet<QString> { ResetAnswer, CloseAnswer }));
    // Offscreen the screen is 800 pixels wide: both long answers still read whole.
    QCOMPARE(box.cutButtons, QStringList());
    QVERIFY(box.hasIcon);
    QVERIFY(box.insideScreen);
    // The reset helper was started; no browser, no quit.
    QTRY_COMPARE(m_launcher->launches.size(), 1);
    // Program and arguments are joined into one string, so the check holds whichever of them
    // carries the script's name.
    QVERIFY(m_launcher->launches.first().join(QLatin1Char(' ')).contains(ResetPlan::scriptName()));
    QVERIFY(m_browser.opened.isEmpty());
    QVERIFY(!m_client->isStopping());
}

void tst_StartWrongEdition::closingOpensTheEditionsPageAndQuits_data()
{
    QTest::addColumn<QString>("group");
    // The two SORVIKA rows differ only in the language, and that alone decides between the Danish
    // and the Swedish page.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("page");
    QTest::newRow("Danish site") << "SORVIKA"
                                 << "en"
                                 << "Sorvika Zoziz"
                                 << "https://www.sorvika.dk.example/download?bC=SORVIKA_DK";
    QTest::newRow("Swedish site") << "SORVIKA"
                                  << "se"
                                  << "Sorvika Zoziz"
                                  << "https://www.sorvika.se.example/download?bC=SORVIKA";
    // An edition this build does not know: the page of every edition's app.
    QTest::newRow("unknown edition")
        << "NEWBRAND"
        << "en" << QString()
        << QStringLiteral("https://%1/nb/download/all.html").arg(WhiteLabel::instance()->brandWebHost());
}

void tst_StartWrongEdition::closingOpensTheEditionsPageAndQuits()
{
    QFETCH(QString, group);
    QFETCH(QString, language);
    QFETCH(QString, edition);
    QFETCH(QString, page);
    // Set before the mismatch is raised, since the page to open depends on the language.
    HCSettings::instance()->setLanguage(language);
    // The recorder lives as long as the test object, so the page opened by the row before has to
    // be dropped for the exact comparison below.
    m_browser.opened.clear();
    // The reset test has already left a launch in the list, so the check at the end compares with
    // this count instead of with zero.
    const int resets = m_launcher->launches.size();
    MessageBoxAnswer box;
    // The row's name is part of the picture's name, so the rows do not share one.
    box.answerNext(CloseAnswer, QStringLiteral("wrongedition-%1.png").arg(QTest::currentDataTag()));
    // The sign-in manager's own group check finds the mismatch.
    const std::shared_ptr<hauth::manager> signin = hauth::store::current_manager();
    QVERIFY(signin);
    // Emitted from inside the loop that runUntilQuit starts. A direct emit could bring up the box
    // and quit before exec() runs, and that quit would be lost. The manager is the timer's
    // context, so the lambda runs in the manager's thread, and the captured pointer keeps it alive
    // until then.
    QTimer::singleShot(0, signin.get(), [signin, group] {
        emit signin->customer_group_mismatch(WhiteLabel::instance()->brandCode(), group);
    });
    // 0 is the application's own quit; 99 would mean that 20 seconds passed without one.
    QCOMPARE(runUntilQuit(20000), 0);
    QVERIFY(box.shown);
    QCOMPARE(box.text,
        QStringLiteral("The Marvola Zoziz app is no longer compatible with your %1 account")
            .arg(edition)
            .replace(QLatin1String("  "), QLatin1String(" ")));
    QCOMPARE(box.informative, informativeFor(edition));
    QCOMPARE(m_browser.opened, QList<QUrl> { QUrl(page) });
    // Closing must not start the reset helper: the count is the one taken before the box.
    QCOMPARE(m_launcher->launches.size(), resets);
}

void tst_StartWrongEdition::cleanupTestCase()
{
    // Qt holds a plain pointer to the recorder, so the handler is taken out while the recorder
    // still exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_client.reset();
    // Comes after the client is gone, so the client never runs without the recording launcher.
    ResetLauncher::setInstance(nullptr);
}

QTEST_MAIN(tst_StartWrongEdition)
#include "tst_startwrongedition.moc"

// What the windows ask of the running application: fresh user attributes
// for the customer-messaging hook, another name for a backup folder whose
// name is taken, and closing the program.
#include "backup/mountpointmodel.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "faketelemetryhandler.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "main/backupfolderspage.h"
#include "main/hcgui.h"
#include "main/newnamedialog.h"
#include "main/windowmanager.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"
#include "whitelabel.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QtTest>

// The slots build on each other: the start must be finished before attributes are counted, and the
// close comes last because it takes away the tray icon and the main window that the folder test
// uses.
class tst_WindowRequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void attributesArePushedAgainOnRequest();
    void takenFolderNameIsAskedForAgain();
    void closeEndsTheProgram();
    void cleanupTestCase();

private:
    // Goes through the client each time, so it may be called only while m_client is set.
    WindowManager *windows() const { return m_client->windowManager(); }
    // path -> name of each backup folder the page lists.
    QMap<QString, QString> listedFolders() const;
    // Adds a folder through the page's own button, as a user would.
    void addThroughPage(const QString &path);

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    // Keeps each push of attributes it receives, and lists the requests it refused, so the test
    // can count the one and expect none of the other.
    std::shared_ptr<FakeTelemetryHandler> m_telemetry = std::make_shared<FakeTelemetryHandler>(
        shelltest::token(), QByteArrayLiteral("Hb4tQxLm8ZsPe2WvKd7N"));
    std::unique_ptr<HarvoClient> m_client;
};

void tst_WindowRequests::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("alice"), shelltest::token());
    m_model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    m_service.addHandler(m_telemetry);
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    // Both codes are this build's own, so the account raises no question about a wrong edition
    // that would hold up the start.
    const QJsonObject customer { { QStringLiteral("email"), QStringLiteral("alice@example.org") },
        { QStringLiteral("brand_code"), WhiteLabel::instance()->brandCode() },
        { QStringLiteral("customer_group_code"), WhiteLabel::instance()->brandCode() } };
    m_service.route("GET", "/account/v1/customer", FakeReply::json(QJsonDocument(customer).toJson()));
    shelltest::useTlsService(m_service, QStringLiteral("alice"), QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    QVERIFY(windows());
    // Every test needs a client that has finished starting, so the wait is done once here.
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
}

void tst_WindowRequests::attributesArePushedAgainOnRequest()
{
    // The start pushes once.
    QTRY_COMPARE_WITH_TIMEOUT(m_telemetry->attributes().size(), 1, 20000);
    // The count goes from 1 to 2. Waiting for the 1 first keeps the start's own push from being
    // taken for the answer to this request.
    emit windows()->please_push_intercom();
    QTRY_COMPARE_WITH_TIMEOUT(m_telemetry->attributes().size(), 2, 20000);
    QCOMPARE(m_telemetry->refusals(), QStringList());
    QCOMPARE(m_telemetry->attributes().last().value(QStringLiteral("user_id")).toString(),
        QStringLiteral("alice"));
}

// Reads the model behind the page's table. Without a window or with another kind of model the map
// is empty, so a caller that polls just sees the folder as not listed yet.
QMap<QString, QString> tst_WindowRequests::listedFolders() const
{
    QMap<QString, QString> folders;
    hcGui *window = windows()->mainWindow();
    if (!window)
        return folders;
    auto *model = qobject_cast<MountpointModel *>(window->backupFoldersPage()->table()->model());
    if (!model)
        return folders;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (const Mountpoint *mp = model->mountpointAt(model->index(row, 0)))
            folders.insert(mp->path, mp->name);
    }
    return folders;
}

// The chooser replaces the folder dialog and must be set before the click, which runs the button's
// handlers at once. It captures the path by value because the page keeps it after this function
// has returned.
void tst_WindowRequests::addThroughPage(const QString &path)
{
    QVERIFY(QDir().mkpath(path));
    BackupFoldersPage *page = windows()->mainWindow()->backupFoldersPage();
    page->setFolderChooser([path] { return path; });
    page->addButton()->click();
}

void tst_WindowRequests::takenFolderNameIsAskedForAgain()
{
    // Opens the main window the way the tray does; listedFolders() and addThroughPage() both
    // depend on it.
    emit tray_icon()->showMainGui();
    QVERIFY(windows()->mainWindow());
    QVERIFY(qobject_cast<MountpointModel *>(windows()->mainWindow()->backupFoldersPage()->table()->model()));
    const QString home = QDir::homePath();
    // The three names differ only in their letters' case, and each lies in a parent of its own, so
    // the paths never collide, only the names.
    const QString first = home + QStringLiteral("/one/Docs");
    const QString second = home + QStringLiteral("/two/docs");
    const QString third = home + QStringLiteral("/three/DOCS");

    addThroughPage(first);
    // The first folder must be listed before the second is added, otherwise its name might not be
    // taken yet.
    QTRY_COMPARE_WITH_TIMEOUT(listedFolders().value(first), QStringLiteral("Docs"), 20000);

    // The same name in other letters is taken: the user is asked for another.
    addThroughPage(second);
    QTRY_COMPARE_WITH_TIMEOUT(windows()->newNamePrompts().size(), 1, 20000);
    NewNameDialog *prompt = windows()->newNamePrompts().first();
    QTRY_VERIFY(prompt->isVisible());
    QCOMPARE(prompt->reasonLabel()->text(),
        QStringLiteral("The name we attempted to use was 'docs', but this name was already taken"));
    QCOMPARE(prompt->nameEdit()->text(), QStringLiteral("docs"));
    // The field still holds the refused name, so it cannot be added again until the text changes.
    QVERIFY(!prompt->addButton()->isEnabled());
    prompt->nameEdit()->setText(QStringLiteral("Letters"));
    QVERIFY(prompt->addButton()->isEnabled());
    // Only a picture for a person to look at, taken on a real X11 display; the checks do not
    // depend on it.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::qWait(200);
        QVERIFY(prompt->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/newnameprompt.png")));
    }
    prompt->addButton()->click();
    // The folder keeps its path and appears under the new name, and its prompt has left the list.
    QTRY_COMPARE_WITH_TIMEOUT(listedFolders().value(second), QStringLiteral("Letters"), 20000);
    QVERIFY(windows()->newNamePrompts().isEmpty());

    // A cancel adds nothing and leaves nothing waiting.
    addThroughPage(third);
    QTRY_COMPARE_WITH_TIMEOUT(windows()->newNamePrompts().size(), 1, 20000);
    // After this click the prompt is no longer in the list, so it is looked up and used in one
    // expression, and no pointer to it is kept.
    windows()->newNamePrompts().first()->cancelButton()->click();
    QVERIFY(windows()->newNamePrompts().isEmpty());
    // A name nobody has taken, added after the cancel: it gets through only if the cancelled
    // folder does not block the next one.
    const QString fourth = home + QStringLiteral("/four/Music");
    addThroughPage(fourth);
    QTRY_COMPARE_WITH_TIMEOUT(listedFolders().value(fourth), QStringLiteral("Music"), 20000);
    // Checked after the fourth folder has arrived, so a late entry for the cancelled one has had
    // time to show up. The 3 below are Docs, Letters and Music.
    QVERIFY(!listedFolders().contains(third));
    QCOMPARE(listedFolders().size(), 3);
}

void tst_WindowRequests::closeEndsTheProgram()
{
    HCSystemTray *tray = tray_icon();
    QVERIFY(tray->icon()->isVisible());
    QEventLoop loop;
    // The way out if nothing quits: 1 after 20 seconds, which the comparison with 0 reports. With
    // the loop as context, the timer does nothing once the loop is gone.
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(1); });
    // Delayed until the loop runs, because a quit that comes before exec() would have no loop to
    // end.
    QTimer::singleShot(0, windows(), [this] { emit windows()->userRequestedClose(); });
    // The program's quit ends every event loop with 0.
    QCOMPARE(loop.exec(), 0);
    // The client object still exists here, so this shows that the close itself hid the icon and
    // dropped the window, not the client's destructor.
    QVERIFY(!tray->icon()->isVisible());
    QVERIFY(!windows()->mainWindow());
}

void tst_WindowRequests::cleanupTestCase()
{
    // Destroys the client while the service and its handlers are still there. On an empty pointer,
    // after a failed initTestCase, it does nothing.
    m_client.reset();
}

QTEST_MAIN(tst_WindowRequests)
#include "tst_windowrequests.moc"

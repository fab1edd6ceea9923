// The program's own ways to the main window: the tray's "Open" and the
// "Show yourself!" of a second start both show one restore window over the
// signed-in account, which lists what the service holds.
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "main/hcgui.h"
#include "main/statuspage.h"
#include "main/windowmanager.h"
#include "restore/restorepage.h"
#include "shelltestsupport.h"
#include "tray/hcsystemtray.h"
#include "treemodel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTableView>
#include <QtTest>

// The slots share one client and run in the order they are declared. The first needs a client
// without a window, the next two use the window it opened, and stopClosesTheWindow() replaces that
// window, so one of the later slots run alone fails its opening check.
class tst_OpenMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trayOpensTheRestoreWindow();
    void statusPageTellsWhatTheTrayTells();
    void secondStartRaisesTheSameWindow();
    void stopClosesTheWindow();
    void cleanupTestCase();

private:
    // Asked of the window manager on each call and not kept, since the pointer is null before the
    // first request and changes after stop().
    hcGui *window() const { return m_client->windowManager()->mainWindow(); }

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
};

void tst_OpenMainWindow::initTestCase()
{
    QVERIFY(m_service.start());
    const QString user = QStringLiteral("alice");
    m_model->addUser(user, shelltest::token());
    m_model->addDevice(user, QStringLiteral("PC1"), QStringLiteral("WORKSTATION"));
    m_model->addDevice(user, QStringLiteral("Laptop"), QStringLiteral("LAPTOP"));
    m_model->addMountpoint(user, QStringLiteral("PC1"), QStringLiteral("Documents"));
    m_model->addFile(user, QStringLiteral("PC1"), QStringLiteral("Documents"), QStringLiteral("/letter.txt"),
        QStringLiteral("0123456789abcdef0123456789abcdef"), 2048);
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    shelltest::useTlsService(m_service, user, QStringLiteral("PC1"));
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    QVERIFY(tray_icon());
    QVERIFY(m_client->windowManager());
}

void tst_OpenMainWindow::trayOpensTheRestoreWindow()
{
    QVERIFY(!window());
    emit tray_icon()->showMainGui();
    // Checked without waiting: the window has to exist by the time the emit returns, while its
    // appearing on screen may take some turns of the event loop.
    QVERIFY(window());
    QTRY_VERIFY(window()->isVisible());
    // The account's devices, read from the service through the program's own access.
    QTableView *table = window()->restorePage()->table();
    // The table may have no model yet, so that is tested before its rows. Two rows stand for the
    // two devices added in initTestCase(), and the long limit leaves time for the listing to come
    // over the network.
    QTRY_VERIFY_WITH_TIMEOUT(table->model() && table->model()->rowCount() >= 2, 20000);
    QStringList names;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        names << table->model()->index(row, 0).data().toString();
    QVERIFY2(names.contains(QStringLiteral("PC1")) && names.contains(QStringLiteral("Laptop")),
        qPrintable(names.join(QLatin1Char(','))));

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::qWait(200);
        QVERIFY(window()->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/mainwindow.png")));
    }
}

void tst_OpenMainWindow::statusPageTellsWhatTheTrayTells()
{
    QVERIFY(window());
    QLabel *state = window()->statusPage()->stateLabel();
    HCSystemTray *tray = tray_icon();
    tray->setException(true, QStringLiteral("Client requires update"));
    QCOMPARE(state->text(), QStringLiteral("Client requires update"));
    tray->setException(false);
    // Clearing the exception brings back whatever state the tray is in, which may differ from run
    // to run. So the expected text is worked out from the tray: the page has its own words for the
    // two transfer states and repeats the tray's text otherwise.
    const auto told = [tray] {
        switch (tray->status()) {
        case HCSystemTray::Uploading:
            return QStringLiteral("Backing up...");
        case HCSystemTray::Downloading:
            return QStringLiteral("Syncing...");
        default:
            return tray->statusText();
        }
    };
    QCOMPARE(state->text(), told());
}

void tst_OpenMainWindow::secondStartRaisesTheSameWindow()
{
    hcGui *shown = window();
    QVERIFY(shown);
    // Hidden first, so that the visibility check below proves the message brought the window back.
    shown->hide();
    m_client->message_received(QStringLiteral("Show yourself!"));
    QCOMPARE(window(), shown);
    QTRY_VERIFY(shown->isVisible());
}

void tst_OpenMainWindow::stopClosesTheWindow()
{
    // A QPointer turns null when its object is destroyed, so the check after stop() tells a
    // deleted window from a hidden one, and it does not wait for a later deletion.
    QPointer<hcGui> shown = window();
    QVERIFY(shown);
    m_client->windowManager()->stop();
    QVERIFY(!shown);
    // Made afresh on the next request.
    emit tray_icon()->showMainGui();
    QTRY_VERIFY(window() && window()->isVisible());
}

void tst_OpenMainWindow::cleanupTestCase()
{
    m_client.reset();
}

QTEST_MAIN(tst_OpenMainWindow)
#include "tst_openmainwindow.moc"

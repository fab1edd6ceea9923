// A file of the sync folder shared from the file manager's menu, in the
// running client: the service makes its public link, which lands on the
// clipboard with a notice; a refusal, or a reply without a usable link, shows
// the box and puts nothing on the clipboard.
#include "applicationstate.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "folders/backupwrapper.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "shellcommandcontent.h"
#include "shellmanager.h"
#include "shelltestsupport.h"
#include "whitelabel.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kMd5 = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");

// Finds the box by its object name among the top-level widgets. A hidden box does not count, so
// the result is null once the box was closed, even if the object still exists.
QMessageBox *shareBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->objectName() == QLatin1String("shareFailedBox") && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// One running client serves all rows. A share goes in through share(), and its outcome is read in
// four places: the requests the service received, the clipboard, the tray messages caught by the
// spy and the visible box.
class tst_ShareFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sharedFileLinkOnTheClipboard();
    void refusals_data();
    void refusals();
    void cleanupTestCase();

private:
    int sharesTold() const;
    // As the file manager's menu asks, or as the engine's facade passes it on.
    void share(const QString &path, bool fromMenu);
    QList<FakeRequest> shareRequests() const;

    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
    std::unique_ptr<HarvoClient> m_client;
    std::unique_ptr<QSignalSpy> m_messages;
    QTemporaryDir m_home;
    QString m_root;
};

void tst_ShareFile::initTestCase()
{
    qRegisterMetaType<Harvo::TrayMessage>();
    QVERIFY(m_home.isValid());
    m_root = m_home.filePath(QStringLiteral("Sync"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/docs")));
    // gone.txt exists on disk but is not added to the model below, which makes it the file the
    // service does not know.
    for (const char *name : { "/docs/a b.txt", "/docs/gone.txt", "/docs/odd.txt" }) {
        QFile file(m_root + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("a"), qint64(1));
    }
    QVERIFY(m_service.start());
    m_model->addUser(kUser, shelltest::token());
    m_model->addDevice(kUser, QStringLiteral("PC1"));
    // The sync folder on the service.
    m_model->addDevice(kUser, QStringLiteral("Harvo"));
    m_model->addMountpoint(kUser, QStringLiteral("Harvo"), QStringLiteral("Sync"));
    m_model->addFolder(kUser, QStringLiteral("Harvo"), QStringLiteral("Sync"), QStringLiteral("/docs"));
    m_model->addFile(
        kUser, QStringLiteral("Harvo"), QStringLiteral("Sync"), QStringLiteral("/docs/a b.txt"), kMd5, 1);
    m_model->addFile(
        kUser, QStringLiteral("Harvo"), QStringLiteral("Sync"), QStringLiteral("/docs/odd.txt"), kMd5, 1);
    m_service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_service.addHandler(std::make_shared<FakeUpdateHandler>());
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    shelltest::useTlsService(m_service, kUser, QStringLiteral("PC1"));
    HCSettings::instance()->setSyncFolderLocation(m_root);
    m_client = std::make_unique<HarvoClient>();
    m_client->start();
    QVERIFY(Harvo::ApplicationState::instance());
    m_messages = std::make_unique<QSignalSpy>(
        Harvo::ApplicationState::instance(), &Harvo::ApplicationState::NewTrayMessage);
    QTRY_COMPARE_WITH_TIMEOUT(HCSettings::instance()->startupMode(), StartupDone, 60000);
    QVERIFY(m_client->backupFacade());
    // The engine runs: its shell manager is there, told of the sync folder as a start of sync tells it.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->shellManager(), 20000);
    // Queued, so the call runs on the shell manager's own thread. Nothing waits for it: the Share
    // commands are queued to the same object later and are delivered after it.
    QMetaObject::invokeMethod(
        m_client->shellManager(), "set_sync_mountpoint", Qt::QueuedConnection, Q_ARG(QString, m_root));
}

// The menu's way is a queued command to the shell manager, which meets that object's own checks
// first. The other way emits the facade's signal directly and so reaches the application's
// handling without them.
void tst_ShareFile::share(const QString &path, bool fromMenu)
{
    if (fromMenu)
        QMetaObject::invokeMethod(m_client->shellManager(), "command", Qt::QueuedConnection,
            Q_ARG(int, ShellCommandContent::Share), Q_ARG(QString, path));
    else
        emit m_client->backupFacade()->share_file_path(path);
}

// Runs before each test and each data row. The known clipboard text lets a refusal show that the
// clipboard was left alone.
void tst_ShareFile::init()
{
    m_service.clearRequests();
    m_messages->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

int tst_ShareFile::sharesTold() const
{
    int count = 0;
    for (const QList<QVariant> &args : *m_messages) {
        const auto message = args.first().value<Harvo::TrayMessage>();
        if (message.title == QLatin1String("File shared!")
            && message.message == QLatin1String("The link to the shared file was copied to your clipboard"))
            ++count;
    }
    return count;
}

// A query item named mode marks a request as a share here; the client's other requests, without
// it, stay out of the count.
QList<FakeRequest> tst_ShareFile::shareRequests() const
{
    QList<FakeRequest> shares;
    for (const FakeRequest &r : m_service.requests()) {
        if (r.query.hasQueryItem(QStringLiteral("mode")))
            shares.append(r);
    }
    return shares;
}

void tst_ShareFile::sharedFileLinkOnTheClipboard()
{
    share(m_root + QStringLiteral("/docs/a b.txt"), true);
    // Once the notice has been seen, the clipboard is read without waiting, so the link must be
    // there by then.
    QTRY_COMPARE_WITH_TIMEOUT(sharesTold(), 1, 20000);
    const FakeHfsModel::Found found = m_model->find(
        kUser, QStringLiteral("Harvo"), QStringLiteral("Sync"), QStringLiteral("/docs/a b.txt"));
    QVERIFY(!found.entry.publicSharePath.isEmpty());
    // The service hands out just the path, and the client puts the scheme and the brand's host in
    // front of it.
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral("https://") + WhiteLabel::instance()->brandWebHost() + found.entry.publicSharePath);
    const QList<FakeRequest> shares = shareRequests();
    QCOMPARE(shares.size(), 1);
    QCOMPARE(shares.first().method, QByteArray("GET"));
    // The path runs through user, device, folder and file: the sync folder is the mountpoint Sync
    // of the device Harvo. The space is compared decoded.
    QCOMPARE(shares.first().path, QStringLiteral("/hfs/alice/Harvo/Sync/docs/a b.txt"));
    QCOMPARE(shares.first().query.query(), QStringLiteral("mode=enableShare"));
    QVERIFY(!shareBox());
}

void tst_ShareFile::refusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("reply"); // a route's body for the share request; empty: the model answers
    QTest::addColumn<int>("requests");
    // The menu shares a folder as a shared folder and nothing outside the
    // sync folder; the application's own guard sees those only from the facade.
    QTest::addColumn<bool>("fromMenu");
    const QByteArray other = "<file name=\"odd.txt\"><publicSharePath>%1</publicSharePath></file>";
    QTest::newRow("not on the service") << "docs/gone.txt" << QByteArray() << 1 << true;
    QTest::newRow("reply without a link")
        << "docs/odd.txt" << QByteArray("<file name=\"odd.txt\"/>") << 1 << true;
    // Put right after the brand's host name, a path beginning with @ would turn that name into the
    // user part of the address and make the rest the host, so the link is to be refused.
    QTest::newRow("link to another host")
        << "docs/odd.txt" << QByteArray(other).replace("%1", "@evil.example/s/1") << 1 << true;
    // A path with two leading slashes names a host of its own when resolved as a relative
    // reference.
    QTest::newRow("link of another scheme")
        << "docs/odd.txt" << QByteArray(other).replace("%1", "//evil.example/s/1") << 1 << true;
    QTest::newRow("a folder") << "docs" << QByteArray() << 1 << false;
    // No request at all: this path is turned down before the service is asked.
    QTest::newRow("outside the sync folder") << "../elsewhere.txt" << QByteArray() << 0 << false;
}

void tst_ShareFile::refusals()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, reply);
    QFETCH(int, requests);
    QFETCH(bool, fromMenu);
    // A route set for the row before must not answer this one. Clearing takes the session route as
    // well, so it is set again.
    m_service.clearRoutes();
    m_service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    if (!reply.isEmpty())
        m_service.route("GET", "/hfs/alice/Harvo/Sync/docs/odd.txt?mode=enableShare", FakeReply::xml(reply));
    share(m_root + QLatin1Char('/') + file, fromMenu);
    // The box is awaited first, so the checks that nothing was copied or announced run after the
    // refusal has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(shareBox(), 20000);
    QMessageBox *box = shareBox();
    QCOMPARE(box->text(), QStringLiteral("Unable to share file"));
    QCOMPARE(box->informativeText(), QStringLiteral("The file could not be found on the server"));
    QVERIFY(box->isModal());
    QCOMPARE(shareRequests().size(), requests);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(sharesTold(), 0);
    // qstrcmp() returns 0 for equal strings, so the picture is taken for this one row.
    if (QGuiApplication::platformName() == QLatin1String("xcb")
        && !qstrcmp(QTest::currentDataTag(), "not on the service")) {
        // grab() paints the box itself; it only has to be on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(
            box->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/sharefailed.png")));
    }
    // The box must be gone before the next row, which would otherwise find it at once and take it
    // for its own.
    box->close();
    QTRY_VERIFY(!shareBox());
}

void tst_ShareFile::cleanupTestCase()
{
    if (m_client)
        QVERIFY(shelltest::stopClient(*m_client));
    m_messages.reset();
    m_client.reset();
}

QTEST_MAIN(tst_ShareFile)
#include "tst_sharefile.moc"

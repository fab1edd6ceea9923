// A crash report sent through the task, the dialog and the reporter to the
// harvo-fakeservice program, over TLS and over plain HTTP, with the program's
// crash-report endpoint accepting, refusing or stalling: every send ends with
// its result in the dialog.
#include "../../e2e/fakeserviceprocess.h"
#include "crash/reporter.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "maintenance/crashuploadwidget.h"
#include "maintenance/crashwidgetcontainer.h"
#include "reportcrashtask.h"
#include "testtrust.h"
#include "whitelabel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Short, so that a stalled row ends in seconds; the shown reason names it.
constexpr int TransferTimeoutMs = 3000;

} // namespace

// Each row gets its own service process, network manager, task and data folder. What the rows
// share is set once for the whole process in initTestCase: the application's identity, the trusted
// CA, the user name and the two factories.
class tst_CrashUploadFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everySendEndsWithItsResult_data();
    void everySendEndsWithItsResult();

private:
    static CrashUploadWidget *shownDialog();
    static QString text(QWidget *dialog, const char *name);
    static QPushButton *button(QWidget *dialog, const char *name);
};

void tst_CrashUploadFlow::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashUploadFlow");
    QCoreApplication::setApplicationVersion("3.2.90.974");
    // A path already in the environment wins; the compiled-in one is used when the variable is
    // unset or empty.
    if (qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        qputenv("HARVO_FAKESERVICE_BIN", HARVO_FAKESERVICE_PATH);
    QVERIFY(testsupport::trustFakeServiceCa());
    HCSettings::instance()->setUname("alice");
    // The test never holds the reporter itself, so the short time limit has to be set here, on
    // each reporter as it is made.
    HFTP::set_crash_report_sender_factory([](HNetworkAccessManager *network, const QString &user,
                                              const QString &dataFolder, const QString &userAgent) {
        auto reporter = std::make_unique<Crashreporter::Reporter>(network, user, dataFolder, userAgent);
        reporter->setTransferTimeout(TransferTimeoutMs);
        return std::unique_ptr<HFTP::CrashReportSender>(std::move(reporter));
    });
    CrashWidgetContainer::install_factory();
}

// Gives null while no such dialog is on screen, so it can be polled. The pointer stays owned by
// whoever made the dialog.
CrashUploadWidget *tst_CrashUploadFlow::shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<CrashUploadWidget *>(widget);
        // A closed dialog stays among the top-level widgets until it is deleted, so one left by an
        // earlier row must not be taken for this row's.
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QString tst_CrashUploadFlow::text(QWidget *dialog, const char *name)
{
    // A label that is missing yields a text such as "<no title_label>", so the comparison fails
    // with the name in its message instead of crashing on null.
    auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QPushButton *tst_CrashUploadFlow::button(QWidget *dialog, const char *name)
{
    // Null when there is no such button; the callers use the result without a check.
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

void tst_CrashUploadFlow::everySendEndsWithItsResult_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("title");
    const QString product = WhiteLabel::instance()->productName();
    const QString failed = QStringLiteral("The crash report could not be sent: 3 of 3 uploads failed: %1");
    // The limit is divided as whole numbers, so 3000 ms reads "within 3 s". The result fills the
    // %1 that the failure text still holds.
    const QString silent
        = failed.arg(QStringLiteral("the service did not answer within %1 s").arg(TransferTimeoutMs / 1000));
    QTest::newRow("tls accepted") << true << "accept"
                                  << QStringLiteral("The crash report has been sent to %1.").arg(product);
    QTest::newRow("tls refused") << true << "refuse"
                                 << failed.arg(
                                        QStringLiteral("the service answered 503 Service Unavailable"));
    QTest::newRow("tls stalled") << true << "stall" << silent;
    // Reports go over TLS only: a plain HTTP service never answers the handshake.
    QTest::newRow("plain http") << false << "accept" << silent;
}

void tst_CrashUploadFlow::everySendEndsWithItsResult()
{
    QFETCH(bool, tls);
    QFETCH(QString, mode);
    QFETCH(QString, title);
    FakeServiceProcess service;
    QVERIFY(service.start(tls, { QStringLiteral("--crash-reports"), mode }));
    // Every row starts a process of its own, so the host is asked for after the start and exported
    // before the task exists.
    qputenv("HARVO_REPORTS_HOST", service.host().toUtf8());

    QTemporaryDir data;
    const QByteArray dump = "signal 11\nbacktrace\n";
    QVERIFY(QDir().mkpath(data.filePath("log")));
    for (const auto &[name, bytes] : { std::pair<QString, QByteArray> { "log/minidump_1798000000.dmp", dump },
             std::pair<QString, QByteArray> { "log/harvo.log", "a line of the log\n" } }) {
        // The file is closed at the end of each pass, so its bytes are written out before the task
        // looks for them. The folder is made beforehand because opening a file does not create it.
        QFile file(data.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    HNetworkAccessManager network;
    HFTP::ReportCrashTask task(&network, data.path(), QThread::currentThread(), true, true);
    task.setCollectExtra(true);
    // Connected before the start, so that even an early completion is counted.
    QSignalSpy done(&task, &HFTP::HftpTask::completed);
    QVERIFY(task.start());
    CrashUploadWidget *dialog = nullptr;
    // The dialog comes up through the event loop, and the assignment inside the condition keeps
    // the pointer once one is found.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog()) != nullptr, 10000);
    // One button serves every step and its meaning follows the dialog's state: two clicks are
    // needed to begin the upload, and the one at the end of the test closes the dialog.
    button(dialog, "dobutton")->click(); // Send
    button(dialog, "dobutton")->click(); // Upload
    // Started after the second click, so it leaves out the time the dialog took to appear. Even
    // three limits one after another, 9 s, stay below the 13 s allowed.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), 30000);
    // A stall ends with the time limit, not long after it.
    QVERIFY2(clock.elapsed() < TransferTimeoutMs + 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(text(dialog, "title_label"), title);
    QVERIFY(dialog->isVisible());
    QCOMPARE(button(dialog, "dobutton")->text(), QStringLiteral("Close"));
    QVERIFY(!button(dialog, "cancelbutton")->isEnabled());
    // The mode alone does not decide it: the plain HTTP row also runs with "accept", yet nothing
    // can be sent.
    const bool sent = mode == QLatin1String("accept") && tls;
    QCOMPARE(dialog->hasFailed(), !sent);
    // Sent, it closes itself soon; not sent, it waits until the user has read why.
    QCOMPARE(dialog->closeTimerActive(), sent);
    if (sent)
        QCOMPARE(text(dialog, "progresLabel"), QStringLiteral("All done"));
    // The wrapped title may need more height than the layout has given it so far. The wait serves
    // the picture only, so its result is dropped.
    if (auto *titleLabel = dialog->findChild<QLabel *>(QStringLiteral("title_label")))
        (void)QTest::qWaitFor(
            [titleLabel] { return titleLabel->height() >= titleLabel->heightForWidth(titleLabel->width()); },
            2000);
    // One file per platform: the offscreen and the X server runs go side by side.
    const QString shot = QStringLiteral("crashupload-%1-%2.png")
                             .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                                 QGuiApplication::platformName());
    // The spaces of the row's name become hyphens: "tls accepted" on the offscreen platform gives
    // crashupload-tls-accepted-offscreen.png.
    dialog->grab().save(QStringLiteral(HARVO_SCREENSHOT_DIR "/") + shot);

    const QStringList taken = service.view(QStringLiteral("/_fake/crashreports"));
    if (sent) {
        // The size and MD5 are taken from the bytes written above, so the line matches only if the
        // dump arrived unchanged; its size here is 20.
        QVERIFY2(taken.contains(QStringLiteral("alice crash minidump_1798000000.dmp %1 %2")
                                    .arg(dump.size())
                                    .arg(QString::fromLatin1(
                                        QCryptographicHash::hash(dump, QCryptographicHash::Md5).toHex()))),
            qPrintable(taken.join('\n')));
        QCOMPARE(taken.size(), 3); // the dump, the log and the session record
    } else {
        // A failed send must leave nothing recorded at the service, not even one of the three
        // uploads.
        QCOMPARE(taken, QStringList());
    }

    // After a failed send no close timer is running, so this click is what closes the dialog.
    button(dialog, "dobutton")->click(); // Close
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 10000);
    // The task has to report the same outcome as the dialog showed.
    QCOMPARE(task.succeeded(), sent);
}

QTEST_MAIN(tst_CrashUploadFlow)
#include "tst_crashuploadflow.moc"

// The main window's "Show crash reporter" button: it collects the data
// folder's logs, opens the crash report dialog and sends what the user agrees
// to, against the fake service; under an X server the dialog is photographed.
#include "crash/reporter.h"
#include "fakecrashreporthandler.h"
#include "fakeservice.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "main/hcgui.h"
#include "main/settingspage.h"
#include "maintenance/crashuploadwidget.h"
#include "maintenance/crashwidgetcontainer.h"
#include "stub.h"
#include "testtrust.h"
#include "whitelabel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// One fake service and one handler serve both data rows, so what the first row uploaded is still
// there during the second.
class tst_CrashReporterButton : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void buttonOpensTheReporter_data();
    void buttonOpensTheReporter();

private:
    // Finds the dialog among the application's top-level widgets; null means that none is showing,
    // which lets the test poll for it.
    static CrashUploadWidget *openDialog();
    static QString text(QWidget *dialog, const char *name);
    static QPushButton *button(QWidget *dialog, const char *name);

    // The test keeps its own share of the handler after giving it to the service, to read back
    // what was uploaded.
    FakeService m_service;
    std::shared_ptr<FakeCrashReportHandler> m_handler;
};

void tst_CrashReporterButton::initTestCase()
{
    // The names come before the first HCSettings::instance() below, because the settings file's
    // path is built from organization and application name.
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("CrashReporterButton");
    QCoreApplication::setApplicationVersion("3.2.90.974");
    QVERIFY(testsupport::trustFakeServiceCa());
    QVERIFY(m_service.start());
    // The handler is given the same API key that the client's branding holds.
    m_handler = std::make_shared<FakeCrashReportHandler>(WhiteLabel::instance()->crashLoggerApiKey());
    m_service.addHandler(m_handler);
    // The port is read from the running service, so this has to follow start().
    qputenv("HARVO_REPORTS_HOST", "localhost:" + QByteArray::number(m_service.port()));
    HCSettings::instance()->setUname("alice");
    // As the application does at start.
    Crashreporter::Reporter::install_factory();
    CrashWidgetContainer::install_factory();
}

CrashUploadWidget *tst_CrashReporterButton::openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<CrashUploadWidget *>(w);
        // A closed dialog is hidden at once but deleted later, so one that still exists without
        // being visible must not be taken for an open one.
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QString tst_CrashReporterButton::text(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
    // A missing label yields a marker such as "<no title_label>", so the comparison fails with the
    // name in its message instead of crashing on a null pointer.
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QPushButton *tst_CrashReporterButton::button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

void tst_CrashReporterButton::buttonOpensTheReporter_data()
{
    // The modifiers travel through the table as a plain int and are turned back into Qt's flags at
    // the click.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("doText");
    const QString product = WhiteLabel::instance()->productName();
    QTest::newRow("click: offers the logs at once")
        << int(Qt::NoModifier)
        << QStringLiteral("Send application logs and debug information to %1\n\nPress 'Upload' to send")
               .arg(product)
        << "Upload";
    QTest::newRow("Ctrl held: asks first")
        << int(Qt::ControlModifier)
        << QStringLiteral("%1 has detected a crash. Do you want to send a crash report to the developers?")
               .arg(product)
        << "Send";
}

void tst_CrashReporterButton::buttonOpensTheReporter()
{
    QFETCH(int, modifiers);
    QFETCH(QString, title);
    QFETCH(QString, doText);
    const bool forced = modifiers & Qt::ControlModifier;

    // A data folder with a log and no crash dump: the button sends logs too.
    QTemporaryDir data;
    QVERIFY(QDir(data.path()).mkpath("log"));
    // Each row has its own file name, client-plain.log or client-forced.log. The handler outlives
    // a row, so a shared name could let an earlier upload satisfy the later check.
    const QString logName = QStringLiteral("client-%1.log").arg(forced ? "forced" : "plain");
    const QByteArray log = "2026-12-27 11:00:00 [main] INFO HC - Starting " + logName.toUtf8() + '\n';
    QFile logFile(data.path() + "/log/" + logName);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    QCOMPARE(logFile.write(log), qint64(log.size()));
    // Closing writes the buffered line to disk before the reporter collects the folder.
    logFile.close();

    // Declared before the window, which uses it, and therefore destroyed after it.
    HNetworkAccessManager network;
    hcGui window(Hftp::make_stub(), &network, GuiModels(), data.path());
    window.showPage(hcGui::Settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton *show = window.settingsPage()->crashReporterButton();
    QVERIFY(show && show->isVisible());
    QCOMPARE(show->text(), QStringLiteral("Show crash reporter"));

    // Were a dialog already showing, the search after the click could find that one and prove
    // nothing.
    QVERIFY(!openDialog());
    QTest::mouseClick(show, Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
    CrashUploadWidget *dialog = nullptr;
    // The assignment is the polled condition: it is repeated until openDialog() returns a dialog,
    // and the last value stays in the variable. The inner parentheses mark it as intended.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openDialog()), 10000);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Send application logs"));
    QCOMPARE(text(dialog, "title_label"), title);
    QCOMPARE(button(dialog, "dobutton")->text(), doText);
    // The photograph is taken under X alone, after a short wait for the dialog to be painted.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::qWait(300);
        QVERIFY(dialog->grab().save(QCoreApplication::applicationDirPath()
            + QStringLiteral("/crashreporter-%1.png").arg(forced ? "forced" : "plain")));
    }

    // With Ctrl held the dialog first asks for consent. Its one button then changes from Send to
    // Upload within the click, and from there both rows take the same path.
    if (forced)
        button(dialog, "dobutton")->click(); // Send
    QCOMPARE(button(dialog, "dobutton")->text(), QStringLiteral("Upload"));
    button(dialog, "dobutton")->click();
    // The upload runs through the event loop, so the handler may be asked for the file only after
    // this text has appeared.
    QTRY_COMPARE_WITH_TIMEOUT(text(dialog, "progresLabel"), QStringLiteral("All done"), 20000);
    // The window's own data folder was collected, and sent as the signed-in user.
    QCOMPARE(m_handler->upload("logfile", logName).body, log);
    QCOMPARE(m_handler->upload("logfile", logName).user, QStringLiteral("alice"));
    QVERIFY2(m_handler->refusals().isEmpty(), qPrintable(m_handler->refusals().join("; ")));

    // "Close" ends the report: its task goes, and the dialog with it.
    QPointer<CrashUploadWidget> closed(dialog);
    button(dialog, "dobutton")->click();
    // Hiding happens within the click, but deletion needs the event loop; the QPointer turns null
    // once the dialog is really destroyed.
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), 10000);
}

QTEST_MAIN(tst_CrashReporterButton)
#include "tst_crashreporterbutton.moc"

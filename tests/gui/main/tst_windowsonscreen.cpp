// Every window opens inside the screen, centred on it, with its texts
// whole: the windows the window manager opens, the exclusion window and the
// crash dialog. Offscreen the screen is small (800x600); under xvfb-run it
// is 1600x1000 and each window is photographed.
#include "crash/fullreport.h"
#include "demomodels.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "main/backupfolderspage.h"
#include "main/hcgui.h"
#include "main/windowmanager.h"
#include "maintenance/crashuploadwidget.h"
#include "maintenance/crashwidgetcontainer.h"
#include "stub.h"
#include "tray/downloadqueuewidget.h"
#include "tray/hexcludewidget.h"
#include "tray/startupwindow.h"
#include "tray/transformwidget.h"
#include "tray/uploaderrorwidget.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QtTest>

class tst_WindowsOnScreen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensOnTheScreenWithItsTextsWhole_data();
    void opensOnTheScreenWithItsTextsWhole();
    void opensOnTheScreenOfTheCursorOrOfTheMainWindow();

private:
    QWidget *open(const QString &which);
    static QString describe(const QWidget *widget);
    static bool wholeInWindow(const QWidget *widget);
    static QStringList cutOff(const QWidget *window);

    // Members are destroyed in reverse order of declaration, so this order releases the windows
    // before the access manager and the models they were given, just as cleanup() does.
    std::unique_ptr<DemoModels> m_demo;
    std::unique_ptr<HNetworkAccessManager> m_access;
    std::unique_ptr<WindowManager> m_windows;
    std::unique_ptr<CrashWidgetContainer> m_crash;
};

// Everything is rebuilt for each data row, so a window opened or resized by one row cannot
// influence the next. The window manager comes last because it takes a plain pointer to the access
// manager and the filled models.
void tst_WindowsOnScreen::init()
{
    m_demo = std::make_unique<DemoModels>();
    m_demo->fill();
    m_access = std::make_unique<HNetworkAccessManager>();
    m_windows = std::make_unique<WindowManager>(Hftp::make_stub(), m_access.get(), m_demo->models);
}

void tst_WindowsOnScreen::cleanup()
{
    // The order matters: the crash container and the windows go first, while the access manager
    // and the models behind them still exist.
    m_crash.reset();
    m_windows.reset();
    m_access.reset();
    m_demo.reset();
}

// Names a widget in a failure message by class, object name and at most 60 characters of its text.
// Reading "text" as a property serves labels and buttons alike without a cast, and gives an empty
// string where there is no such property.
QString tst_WindowsOnScreen::describe(const QWidget *widget)
{
    return QStringLiteral("%1 %2 (%3)")
        .arg(QLatin1String(widget->metaObject()->className()), widget->objectName(),
            widget->property("text").toString().left(60));
}

// No parent cuts the widget off; what a scrolled view holds may lie outside it.
bool tst_WindowsOnScreen::wholeInWindow(const QWidget *widget)
{
    // The rectangle starts in the widget's own coordinates and is shifted by each ancestor's
    // position on the way up, so it can be compared with every parent in turn. A label 100 wide at
    // x = 10 in a parent 90 wide covers 10 to 109 and is cut off. A widget that is itself a window
    // skips the loop and counts as whole.
    QRect area = widget->rect();
    for (const QWidget *child = widget; !child->isWindow(); child = child->parentWidget()) {
        area.translate(child->pos());
        const QWidget *parent = child->parentWidget();
        // The content of a scroll area is a child of its viewport, and the viewport is a child of
        // the area, hence the look two levels up. It comes before the containment test because
        // scrolled content may rightly reach beyond the viewport.
        if (qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()))
            return true;
        if (!parent->rect().contains(area))
            return false;
    }
    return true;
}

// The labels and buttons that do not show all their text.
QStringList tst_WindowsOnScreen::cutOff(const QWidget *window)
{
    // Collects a description of each offender instead of a plain yes or no, so a failed comparison
    // with an empty list shows which texts are cut.
    QStringList cut;
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        // isVisibleTo leaves out labels hidden inside the window, such as those of another page or
        // stage, whose size need not be settled. Empty labels have nothing to cut.
        if (!label->isVisibleTo(window) || label->text().isEmpty())
            continue;
        const QSize least = label->minimumSizeHint();
        // A wrapped label needs a height that depends on its present width, so it is asked for
        // that height. A label without wrapping must reach its minimum size hint in both
        // directions.
        const bool fits = label->wordWrap()
            ? label->height() >= label->heightForWidth(label->width())
            : (label->width() >= least.width() && label->height() >= least.height());
        if (!fits || !wholeInWindow(label))
            cut << describe(label);
    }
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    for (const QPushButton *button : buttons) {
        // For buttons only the width is compared with the hint; a lack of height shows only if a
        // parent cuts the button off.
        if (button->isVisibleTo(window)
            && (button->width() < button->minimumSizeHint().width() || !wholeInWindow(button)))
            cut << describe(button);
    }
    return cut;
}

// Opens the window the way the program does.
QWidget *tst_WindowsOnScreen::open(const QString &which)
{
    // The names are those of the data rows. A name that matches no branch gives a null pointer,
    // which the caller's QVERIFY reports.
    if (which == QLatin1String("main window")) {
        m_windows->showMainWindow();
        return m_windows->mainWindow();
    }
    if (which == QLatin1String("exclusion window")) {
        m_windows->showMainWindow();
        hcGui *main = m_windows->mainWindow();
        main->showPage(hcGui::BackupFolders);
        BackupFoldersPage *page = main->backupFoldersPage();
        // Rows count from zero, so the demo data must hold at least two backup folders. The row is
        // selected before the click so that the exclusion window has a folder to open for.
        page->findChild<QTableView *>()->selectRow(1);
        page->excludesButton()->click();
        return page->findChild<HExcludeWidget *>();
    }
    if (which.startsWith(QLatin1String("sync problems"))) {
        m_windows->showSyncProblems();
        TransformWidget *window = m_windows->syncProblemWindow();
        // "sync problems" and "sync problems details" share this branch. The second also presses
        // the button placed in the second row and second column, which changes the window after it
        // was shown.
        if (which.endsWith(QLatin1String("details"))) {
            const QModelIndex details = window->table()->model()->index(1, 1);
            qobject_cast<QPushButton *>(window->table()->indexWidget(details))->click();
        }
        return window;
    }
    if (which == QLatin1String("backup problems")) {
        m_windows->showUploadErrors();
        return m_windows->uploadErrorWindow();
    }
    if (which == QLatin1String("restore jobs")) {
        m_windows->showDownloadQueues();
        return m_windows->downloadQueueWindow();
    }
    if (which == QLatin1String("start-up")) {
        m_windows->setStartupMode(1);
        return m_windows->startupWindow();
    }
    if (which.startsWith(QLatin1String("crash"))) {
        // Three valid log entries are enough to fill the dialog; their paths are made up and serve
        // only as entries in the report.
        Crashreporter::FullReport report;
        for (int i = 0; i < 3; ++i) {
            Crashreporter::CacheItem item;
            item.kind = Crashreporter::LogFile;
            item.path = QStringLiteral("/data/log/part%1.log").arg(i);
            item.size = 1024;
            item.valid = true;
            report.items.append(item);
        }
        // The container is kept in a member so that it is still alive when the caller measures the
        // dialog after open() returns. Only "crash question" passes true and starts at the
        // question.
        m_crash = std::make_unique<CrashWidgetContainer>(report, which == QLatin1String("crash question"));
        m_crash->start();
        CrashUploadWidget *dialog = m_crash->dialog();
        // This container starts past the question, so a single click on the button begins the
        // upload.
        if (which == QLatin1String("crash uploading"))
            dialog->findChild<QPushButton *>(QStringLiteral("dobutton"))->click();
        return dialog;
    }
    return nullptr;
}

void tst_WindowsOnScreen::opensOnTheScreenWithItsTextsWhole_data()
{
    QTest::addColumn<QString>("window");
    // A window whose texts change after it was shown grows where it stands.
    QTest::addColumn<bool>("centred");
    // The text is both the row's name and the value given to open(), so it must match the strings
    // compared there.
    for (const char *window : { "main window", "exclusion window", "sync problems", "backup problems",
             "restore jobs", "start-up", "crash question", "crash upload" })
        QTest::newRow(window) << QString::fromLatin1(window) << true;
    QTest::newRow("sync problems details") << QStringLiteral("sync problems details") << false;
    QTest::newRow("crash uploading") << QStringLiteral("crash uploading") << false;
}

void tst_WindowsOnScreen::opensOnTheScreenWithItsTextsWhole()
{
    QFETCH(QString, window);
    QFETCH(bool, centred);
    QWidget *shown = open(window);
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // A text set after show reaches the window's size over a few turns of the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(cutOff(shown), QStringList(), 3000);

    // The available area leaves out panels and docks, and the frame includes the title bar and
    // borders, so decorations have to fit on the screen too.
    const QRect area = shown->screen()->availableGeometry();
    const QRect frame = shown->frameGeometry();
    const QString where = QStringLiteral("frame %1,%2 %3x%4 on a screen of %5x%6")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(area.width())
                              .arg(area.height());
    QVERIFY2(area.contains(frame), qPrintable(where));
    if (centred) {
        // One pixel is allowed because QRect rounds its centre to whole pixels. On a screen 800
        // wide the centre is 399; a frame 501 wide starting at x = 150 has its centre at 400,
        // which is off by 1 and passes.
        const QPoint off = frame.center() - area.center();
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1, qPrintable(where));
    }

    // Pictures are saved only on the xcb platform. Blanks in the name become hyphens, so "crash
    // question" is saved as onscreen-crash-question.png.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QString name
            = QStringLiteral("onscreen-%1.png").arg(window).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(shown->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
    }
}

void tst_WindowsOnScreen::opensOnTheScreenOfTheCursorOrOfTheMainWindow()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() < 2)
        QSKIP("needs two screens side by side; the offscreen platform and Xvfb give one");
    // The cursor on the second screen: the main window opens there.
    QScreen *second = screens.at(1);
    QCursor::setPos(second->geometry().center());
    // Moving the cursor may take effect late, so the test waits until Qt reports it on the second
    // screen. A window opened earlier could still be placed by the old position.
    QTRY_COMPARE(QGuiApplication::screenAt(QCursor::pos()), second);
    m_windows->showMainWindow();
    hcGui *main = m_windows->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    QCOMPARE(main->frameGeometry().center(), second->availableGeometry().center());
    // The cursor back on the first: a window opened from the main window joins it.
    QCursor::setPos(screens.at(0)->geometry().center());
    // The cursor and the main window are now on different screens, so the place of the next window
    // tells which of the two decided it.
    QTRY_COMPARE(QGuiApplication::screenAt(QCursor::pos()), screens.at(0));
    m_windows->showSyncProblems();
    TransformWidget *problems = m_windows->syncProblemWindow();
    QVERIFY(QTest::qWaitForWindowExposed(problems));
    QCOMPARE(problems->frameGeometry().center(), second->availableGeometry().center());
    // Without a main window shown, the cursor's screen.
    main->hide();
    // The main window is hidden but still belongs to the second screen, so opening on the first
    // shows that only a visible main window counts.
    m_windows->showUploadErrors();
    QWidget *errors = m_windows->uploadErrorWindow();
    QVERIFY(QTest::qWaitForWindowExposed(errors));
    QCOMPARE(errors->frameGeometry().center(), screens.at(0)->availableGeometry().center());
}

QTEST_MAIN(tst_WindowsOnScreen)
#include "tst_windowsonscreen.moc"

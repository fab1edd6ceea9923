// The wizard opens as the link makes it: inside the screen, centred on it,
// with its texts whole. Offscreen the screen is small (800x600); under
// xvfb-run it is 1600x1000 and the wizard is photographed.
#include "link/messages.h"
#include "link/messagetype.h"
#include "linkdispatcher.h"
#include "rpc.h"
#include "wizardfixture.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

// Has the dispatcher create the wizard from an app_config message instead of constructing it
// directly, so the placement tested is the one made on that path.
class tst_WizardOnScreen : public QObject
{
    Q_OBJECT
private slots:
    void opensOnTheScreenWithItsTextsWhole_data();
    void opensOnTheScreenWithItsTextsWhole();
};

namespace {

// No parent cuts the widget off; what a scrolled view holds may lie outside it.
bool wholeInWindow(const QWidget *widget)
{
    // Starts in the widget's own coordinates and is moved into those of the next parent at each
    // level. A label at 10,5 on a page at 20,0 lies at 10,5 in the page and at 30,5 in the window.
    QRect area = widget->rect();
    for (const QWidget *child = widget; !child->isWindow(); child = child->parentWidget()) {
        area.translate(child->pos());
        const QWidget *parent = child->parentWidget();
        // A parent directly inside a scroll area is its viewport. The cast also copes with a
        // parent that is the window and has no parent itself.
        if (qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()))
            return true;
        if (!parent->rect().contains(area))
            return false;
    }
    return true;
}

} // namespace

void tst_WizardOnScreen::opensOnTheScreenWithItsTextsWhole_data()
{
    QTest::addColumn<bool>("initialSetup");
    QTest::newRow("first set-up") << true;
    QTest::newRow("reauthorisation") << false;
}

void tst_WizardOnScreen::opensOnTheScreenWithItsTextsWhole()
{
    QFETCH(bool, initialSetup);
    QTemporaryDir data;
    // Never connected: what the wizard asks for goes nowhere.
    entryway::rpc link(1, QByteArray());
    entryway::linkdispatcher dispatcher(&link);
    dispatcher.handle_message(
        login_ipc::app_config, login_ipc::to_payload(wizardSettings(initialSetup, data.path())->to_json()));
    SetupDialog *wizard = dispatcher.wizard();
    QVERIFY(wizard);
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    // Layout requests still in the queue would change the sizes measured below.
    QCoreApplication::sendPostedEvents();

    const QRect area = wizard->screen()->availableGeometry();
    const QRect frame = wizard->frameGeometry();
    const QString where = QStringLiteral("frame %1,%2 %3x%4 on a screen of %5x%6")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(area.width())
                              .arg(area.height());
    QVERIFY2(area.contains(frame), qPrintable(where));
    const QPoint off = frame.center() - area.center();
    // Centres are whole pixels, so one pixel of rounding is allowed. A frame 601 wide on an area
    // 800 wide leaves 99.5 on each side; starting at 100 its centre is 400 against 399.
    QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1, qPrintable(where));

    const QList<QLabel *> labels = wizard->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        // Labels on pages not on show are passed over, as only the current page has to fit.
        if (!label->isVisibleTo(wizard) || label->text().isEmpty())
            continue;
        // The height of a wrapped text depends on the width it was given, so it is asked for at
        // the label's actual width.
        const int needed
            = label->wordWrap() ? label->heightForWidth(label->width()) : label->minimumSizeHint().height();
        QVERIFY2(label->height() >= needed, qPrintable(label->objectName()));
        QVERIFY2(wholeInWindow(label), qPrintable(label->objectName()));
    }
    const QList<QPushButton *> buttons = wizard->findChildren<QPushButton *>();
    for (const QPushButton *button : buttons) {
        // A button narrower than its minimum hint would cut its caption, even if the button itself
        // lies inside the window.
        if (button->isVisibleTo(wizard))
            QVERIFY2(wholeInWindow(button) && button->width() >= button->minimumSizeHint().width(),
                qPrintable(button->objectName()));
    }

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QString name = QStringLiteral("onscreen-wizard-%1.png").arg(QTest::currentDataTag());
        // Blanks in the row name become hyphens, so the first row is saved as
        // onscreen-wizard-first-set-up.png beside the test program.
        QVERIFY(wizard->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/')
            + name.replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

QTEST_MAIN(tst_WizardOnScreen)
#include "tst_wizardonscreen.moc"

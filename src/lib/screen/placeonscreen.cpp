#include "placeonscreen.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

QScreen *screenUnderCursor()
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QScreen *screenFor(const QWidget *near)
{
    if (near && near->window()->isVisible()) {
        const QWidget *top = near->window();
        if (QScreen *screen = QGuiApplication::screenAt(top->frameGeometry().center()))
            return screen;
        if (top->windowHandle() && top->windowHandle()->screen())
            return top->windowHandle()->screen();
    }
    return screenUnderCursor();
}

// The platform knows a window's frame once the window exists (on some
// systems only once it is shown); until then another shown window's frame
// is the best guess.
QMargins frameMargins(QWidget *window)
{
    (void)window->winId(); // makes the platform window
    if (QWindow *handle = window->windowHandle()) {
        if (!handle->frameMargins().isNull())
            return handle->frameMargins();
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *other : windows) {
        if (other != window && other->isVisible() && other->windowHandle()
            && !other->windowHandle()->frameMargins().isNull())
            return other->windowHandle()->frameMargins();
    }
    return QMargins();
}

} // namespace

void placeOnScreen(QWidget *window, const QWidget *near)
{
    if (!window)
        return;
    window = window->window();
    QScreen *screen = screenFor(near == window ? nullptr : near);
    if (!screen)
        return;
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate();
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();

    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins(window);
    const QSize room(
        area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height()) {
        // A window larger than the screen is shrunk to it, and so may be its minimum.
        window->setMinimumSize(window->minimumSize().boundedTo(room));
        size = size.boundedTo(room);
        if (window->layout() && window->layout()->hasHeightForWidth())
            size.setHeight(qMin(room.height(), qMax(size.height(), window->heightForWidth(size.width()))));
        window->resize(size);
    }
    if (window->windowHandle())
        window->windowHandle()->setScreen(screen);
    QRect placed(QPoint(), window->size().grownBy(frame));
    placed.moveCenter(area.center());
    // A window's position is that of its frame.
    window->move(placed.topLeft());
}

void fitButtonsToScreen(QMessageBox *box)
{
    if (!box)
        return;
    auto *buttons = box->findChild<QDialogButtonBox *>();
    QScreen *screen = screenUnderCursor();
    if (!buttons || !box->layout() || !screen)
        return;
    box->ensurePolished();
    // The widest a message box lets itself become on that screen.
    const QRect area = screen->availableGeometry();
    const int widest = area.width() <= 1024 ? area.width() : qMin(area.width() - 480, 1000);
    const QMargins margins = box->layout()->contentsMargins();
    if (buttons->sizeHint().width() + margins.left() + margins.right() > widest)
        buttons->setOrientation(Qt::Vertical);
}

/*
 * Builds the wizard's widget tree by hand and leaves a pointer to each named widget in SetupForm,
 * without setting any texts or images. The small helpers create a named widget inside a parent and
 * a layout, and the larger ones combine them into repeated groups such as a centred button or a
 * whole information page. setup() then goes page by page, reusing one layout pointer for the page
 * under construction. The order of its calls fixes both the stack index of a page and the
 * top-to-bottom order within it.
 */
#include "setupform.h"

#include "resizeablelistwidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// T needs a constructor that takes a parent widget. The parent owns the result, so callers keep
// plain pointers and delete nothing. With a null layout the widget is still created and named, but
// nothing positions it.
template <typename T> T *make(QWidget *parent, QLayout *layout, const char *name)
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    if (layout)
        layout->addWidget(w);
    return w;
}

// Word wrap lets a long or translated text grow downwards instead of forcing the page wider.
QLabel *text(QWidget *page, QLayout *layout, const char *name)
{
    QLabel *l = make<QLabel>(page, layout, name);
    l->setWordWrap(true);
    return l;
}

// The equal stretches on both sides keep the button centred at any page width, with 200 pixels as
// its smallest width.
QPushButton *button(QWidget *page, QBoxLayout *layout, const char *name)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *b = make<QPushButton>(page, row, name);
    b->setMinimumWidth(200);
    row->addStretch();
    // The row is a layout without a parent until this call, which hands it to the page's layout.
    layout->addLayout(row);
    return b;
}

// Returns the page and passes its layout back through the last parameter, so callers can fill
// both. The margins are defaults that a caller may override afterwards.
QWidget *page(QStackedWidget *stack, const char *name, QVBoxLayout **layout)
{
    auto *p = new QWidget;
    p->setObjectName(QLatin1String(name));
    *layout = new QVBoxLayout(p);
    (*layout)->setContentsMargins(40, 30, 40, 20);
    (*layout)->setSpacing(14);
    // The stack takes ownership of the parentless page and appends it, so its index is the number
    // of pages added before it.
    stack->addWidget(p);
    return p;
}

// Label and button share one row between two stretches, so they are centred together as a single
// line of text followed by its action.
QPushButton *footer(
    QWidget *p, QVBoxLayout *layout, const char *labelName, const char *buttonName, QLabel **footerLabel)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    *footerLabel = make<QLabel>(p, row, labelName);
    QPushButton *b = make<QPushButton>(p, row, buttonName);
    row->addStretch();
    layout->addLayout(row);
    return b;
}

// A framed box of the sync page, its frame drawn by its own style sheet.
QVBoxLayout *framedBox(QWidget *page, QLayout *layout, const char *name, QWidget **box)
{
    *box = make<QWidget>(page, layout, name);
    (*box)->setAttribute(Qt::WA_StyledBackground);
    (*box)->setStyleSheet(QStringLiteral("#%1 { \nborder-radius: 5px;\nborder: 1px solid #a8a8a8;\n}")
                              .arg(QLatin1String(name)));
    // Constructing the layout on the box installs it there, so what the caller adds lands inside
    // the frame. The style's # selector keeps the border off those children.
    return new QVBoxLayout(*box);
}

// The shape of the info pages: an image, a title, a text and one button.
QVBoxLayout *infoPage(QStackedWidget *stack, const char *name, QLabel **image, const char *imageName,
    QLabel **title, const char *titleName, QLabel **subtitle, const char *subtitleName, QPushButton **action,
    const char *actionName)
{
    // Only the leading stretch is added here. Callers add the closing one, which centres the
    // content vertically and leaves them room to put an error label before it.
    QVBoxLayout *l = nullptr;
    QWidget *p = page(stack, name, &l);
    l->addStretch();
    *image = make<QLabel>(p, l, imageName);
    *title = text(p, l, titleName);
    *subtitle = text(p, l, subtitleName);
    l->addSpacing(20);
    *action = button(p, l, actionName);
    return l;
}

} // namespace

// Expects a dialog that has no layout yet, and is meant to run once: a second run would overwrite
// every pointer with new widgets.
void SetupForm::setup(QWidget *dialog)
{
    dialog->setObjectName(QStringLiteral("SetupDialog"));
    dialog->resize(800, 640);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    stackedWidget = make<QStackedWidget>(dialog, outer, "stackedWidget");
    // The same size as the dialog, so with zero outer margins the pages fill the window exactly at
    // its initial size.
    stackedWidget->setFixedSize(800, 640);
    stackedWidget->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    QVBoxLayout *l = nullptr;

    l = infoPage(stackedWidget, "welcome", &welcome1, "welcome1", &welcomeTitle, "welcomeTitle",
        &welcomeSubtitle, "welcomeSubtitle", &pushButton, "pushButton");
    // infoPage() returns only the layout; its parent widget is the page, which the extra labels
    // need as their parent.
    QWidget *p = l->parentWidget();
    welcomeErrorLabel = text(p, l, "welcomeErrorLabel");
    l->addStretch();
    welcomeloginfooterbutton
        = footer(p, l, "welcomeloginfooterlabel", "welcomeloginfooterbutton", &welcomeloginfooterlabel);
    // Makes the button look like a hyperlink: no border, underlined and blue.
    welcomeloginfooterbutton->setStyleSheet(
        QStringLiteral("border:0px;\ntext-decoration:underline;\ncolor: #0000ff"));

    p = page(stackedWidget, "webviewcontainer", &l);
    // Replaces the default margins so that the web area reaches the window edges, leaving 10
    // pixels below the footer.
    l->setContentsMargins(0, 0, 0, 10);
    webview = make<QWidget>(p, l, "webview");
    // An empty, marginless layout turns this widget into a holder that a view can fill completely
    // once added.
    new QVBoxLayout(webview);
    webview->layout()->setContentsMargins(0, 0, 0, 0);
    // The footer row keeps stretch 0, so the web area takes all the spare height.
    l->setStretchFactor(webview, 1);
    webviewloginfooterbutton
        = footer(p, l, "webviewloginfooterlabel", "webviewloginfooterbutton", &webviewloginfooterlabel);

    p = page(stackedWidget, "loading", &l);
    l->addStretch();
    loadingAnimation = make<QLabel>(p, l, "loadingAnimation");
    loadingAnimation->setAlignment(Qt::AlignCenter);
    loadingLabel = text(p, l, "loadingLabel");
    l->addStretch();

    l = infoPage(stackedWidget, "backupinfo", &backupinfoicon, "backupinfoicon", &backupinfolabel,
        "backupinfolabel", &backupinfosubtitle, "backupinfosubtitle", &pushButton_4, "pushButton_4");
    l->addStretch();

    p = page(stackedWidget, "backup", &l);
    backupIcon = make<QLabel>(p, l, "backupIcon");
    lineEdit = make<QLineEdit>(p, l, "lineEdit");
    // Input past 64 characters is cut off by the field itself, so longer names never reach the
    // code that reads it.
    lineEdit->setMaxLength(64);
    backupLabelSubtitle1 = text(p, l, "backupLabelSubtitle1");
    widget_6 = make<QWidget>(p, l, "widget_6");
    widget_6->setStyleSheet(QStringLiteral("border: 1px;"));
    auto *listLayout = new QVBoxLayout(widget_6);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The list is a child of widget_6, not of the page, so it also falls under that widget's
    // selector-less border style.
    listWidget = make<ResizeableListWidget>(widget_6, listLayout, "listWidget");
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    backupLabelSubtile2 = text(p, l, "backupLabelSubtile2");
    // The stretch comes before the button here, so button and error label sit at the bottom of the
    // page.
    l->addStretch();
    pushButton_5 = button(p, l, "pushButton_5");
    backupErrorLabel = text(p, l, "backupErrorLabel");

    l = infoPage(stackedWidget, "syncinfo", &label_3, "label_3", &syncinfotitle, "syncinfotitle",
        &syncinfosubtitle, "syncinfosubtitle", &pushButton_6, "pushButton_6");
    l->addStretch();

    p = page(stackedWidget, "sync", &l);
    label = make<QLabel>(p, l, "label");
    syncTitle = text(p, l, "syncTitle");
    syncTitle->setStyleSheet(QStringLiteral("color:rgb(126, 125, 127);"));
    QVBoxLayout *enable = framedBox(p, l, "syncenablewidget", &syncenablewidget);
    syncBoxLabel1 = text(syncenablewidget, enable, "syncBoxLabel1");
    checkBox = make<QCheckBox>(syncenablewidget, enable, "checkBox");
    QVBoxLayout *location = framedBox(p, l, "synclocationwidget", &synclocationwidget);
    syncBoxLabel2 = text(synclocationwidget, location, "syncBoxLabel2");
    auto *row = new QHBoxLayout;
    label_6 = make<QLabel>(synclocationwidget, row, "label_6");
    syncLocationLabel = text(synclocationwidget, row, "syncLocationLabel");
    // The path label takes the spare width, which pushes the button to the right edge. The label
    // must already be in the row, or the call finds nothing to stretch.
    row->setStretchFactor(syncLocationLabel, 1);
    pushButton_7 = make<QPushButton>(synclocationwidget, row, "pushButton_7");
    location->addLayout(row);
    syncSubTitle = text(p, l, "syncSubTitle");
    l->addStretch();
    pushButton_2 = button(p, l, "pushButton_2");
    syncErrorLabel = text(p, l, "syncErrorLabel");

    // Must stay the last page added, since Reauth is 7 in the enum.
    l = infoPage(stackedWidget, "reauth", &reauthImage, "reauthImage", &reauthTitle, "reauthTitle",
        &reauthlabel, "reauthlabel", &reauthbutton, "reauthbutton");
    reauthErrorLabel = text(l->parentWidget(), l, "reauthErrorLabel");
    l->addStretch();
}

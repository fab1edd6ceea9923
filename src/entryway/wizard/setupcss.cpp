/*
 * Assembles each style sheet as a string from fixed fragments, the product's colours and one font
 * family. Title, subtitle, box label and error styles take their font from fontString, which reads
 * the primary screen's density on each call and lets scaledFontSize choose the size. Styles that
 * write 10pt or 18pt themselves stay the same on a dense screen.
 */
#include "setupcss.h"

#include <QGuiApplication>
#include <QHash>
#include <QPair>
#include <QScreen>

namespace {

// The outer double quotes belong to the value, so the style sheet parser receives the whole comma
// list as one string.
const char Family[] = "\"Roboto,'Helvetica Neue',Helvetica,Arial,sans-serif\"";

QString family()
{
    return QLatin1String(Family);
}

// A screen of 144 logical dots per inch gives 1.5. Without a primary screen the result is 1.0,
// which leaves sizes unscaled.
double screenRatio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
}

} // namespace

// The ratio acts as a switch, not a factor: at 1.0 or below the size passes through, and any
// higher ratio gives the same reduction. So 12 becomes 38 / 4 = 9, 11 becomes 35 / 4 = 8, and 8 is
// lifted from 6 back to 8.
int scaledFontSize(int points, double ratio)
{
    if (ratio <= 1.0)
        return points;
    // The size title_css asks for is a case of its own: 16, where the formula below would give 23.
    if (points == 30)
        return 16;
    // Three quarters, but never below 8 pt: smaller is unreadable.
    return qMax(8, (points * 3 + 2) / 4);
}

// The result ends with a semicolon, so a caller can append its next declaration directly, as
// subtitle_css does with its padding.
QString fontString(int points)
{
    const double ratio = screenRatio();
    const int size = scaledFontSize(points, ratio);
    qDebug("fontString %d (ratio %.2f)", size, ratio);
    // No comma after the size: with one, Qt's parser drops the family and
    // the text falls back to a serif face.
    return QStringLiteral("font: %1pt %2;").arg(size).arg(family());
}

namespace setup_css {

// Normal and hover rules take the same two colours, so pointing at a button does not recolour it.
QString button_css(const QString &productName)
{
    static const QHash<QString, QPair<QString, QString>> colours {
        { QStringLiteral("Harvobox"), { QStringLiteral("rgb(69, 170, 60)"), QStringLiteral("#ffffff") } },
        { QStringLiteral("Wendra Sky"), { QStringLiteral("#FFE64B"), QStringLiteral("#000000") } },
        { QStringLiteral("Lumra Space"), { QStringLiteral("#EC6608"), QStringLiteral("#ffffff") } },
        { QStringLiteral("Brisvale Zoziz"), { QStringLiteral("#000000"), QStringLiteral("#ffffff") } },
        { QStringLiteral("Velmora Zoziz"), { QStringLiteral("#1789E6"), QStringLiteral("#ffffff") } },
    };
    // The name must match a key exactly, including case; a product missing from the table gets the
    // default row, so neither colour is left empty.
    const auto row = colours.value(productName, colours.value(QStringLiteral("Harvobox")));
    const QString &bg = row.first;
    const QString &fg = row.second;
    qDebug("button_css %s %s %s", qPrintable(productName), qPrintable(bg), qPrintable(fg));
    return QStringLiteral("QPushButton:hover{        background-color: ") + bg
        + QStringLiteral(";        color: ") + fg
        + QStringLiteral(
            ";}QPushButton {        border-radius: 4px;        padding: 5px 15px 2px 5px;        "
            "background-color: ")
        + bg + QStringLiteral(";        color: ") + fg + QStringLiteral(";        font: bold large ")
        + family()
        + QStringLiteral(
            ";        height: 35px;        border: 1px solid rgb(226, 226, 226);}QPushButton:disabled "
            "{        background: transparent ")
        + bg + QStringLiteral(";        padding-top: 2px;        padding-left: 3px;        color: black;}");
}

QString title_css(const QString &productName)
{
    static const QHash<QString, QString> colours {
        { QStringLiteral("Velmora Zoziz"), QStringLiteral("#18344B") },
        { QStringLiteral("Brisvale Zoziz"), QStringLiteral("#000000") },
    };
    // Products without an entry share this grey.
    const QString colour = colours.value(productName, QStringLiteral("rgb(74,74,74)"));
    qDebug("title_css %s %s", qPrintable(productName), qPrintable(colour));
    return QStringLiteral("color:") + colour + QLatin1Char(';') + fontString(30);
}

QString subtitle_css()
{
    return QStringLiteral("color:rgb(110,110,110);") + fontString(12)
        + QStringLiteral("padding-left: 100px;padding-right: 100px;");
}

QString box_label_css()
{
    return QStringLiteral("color:rgb(88,88,88);") + fontString(11);
}

QString error_css()
{
    return QStringLiteral("color:rgb(255,0,0);") + fontString(12);
}

QString note_css()
{
    return QStringLiteral("color:rgb(110,110,110);font: 10pt ") + family() + QLatin1Char(';');
}

// The colour is the last declaration and no semicolon follows it, so text appended to the result
// must begin with one.
QString link_css(const QString &colour)
{
    return QStringLiteral("border:0px;text-decoration:underline;color: ") + colour;
}

// Same font as the disabled variant, so toggling changes the colour but not the space the path
// takes.
QString location_enabled_css()
{
    return QStringLiteral("color:rgb(90,90, 90);font: 10pt ") + family() + QLatin1Char(';');
}

QString location_disabled_css()
{
    return QStringLiteral("color:rgb(180,180,180);font: 10pt ") + family() + QLatin1Char(';');
}

QString change_link_enabled_css()
{
    return QStringLiteral("QPushButton {    border:0px;    color: #9C61E8;    text-decoration:underline;}");
}

QString change_link_disabled_css()
{
    return QStringLiteral("QPushButton {    border:0px;    color: #a8a8a8;    text-decoration:underline;}");
}

// The spacing is the gap between the check box indicator and its text.
QString folder_row_css()
{
    return QStringLiteral("color:rgb(90,90, 90);font: 10pt ") + family() + QStringLiteral(";spacing: 20px;");
}

QString device_name_css()
{
    return QStringLiteral("QLineEdit { border-top: 0px;border-left: 0px;border-right: 0px;padding-left:10px;"
                          "color: rgb(74,74,74);text-decoration: underline;font: 18pt \".SF NS Text\";"
                          "background-repeat: no-repeat;background-attachment: fixed;"
                          "background-position: right; }");
}

// Items stay transparent even when selected, so a click on a row does not paint over the widget
// placed in it.
QString folder_list_css()
{
    return QStringLiteral(
        "QListView { /* Won't work without borders set */\tborder-radius: 5px;\tborder: 1px "
        "solid #b8b8b8;\tpadding-top: 5px;}QListWidget::item{ \tbackground: "
        "transparent;}QListWidget::item:selected{\t    background: transparent;}");
}

} // namespace setup_css

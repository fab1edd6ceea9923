/*
 * Turns byte counts, transfer rates and slider positions into display texts and numbers, and
 * supplies small hex and hash helpers. Size texts take their unit from the translated names, while
 * rate texts carry fixed ones.
 */
#include "sizeutils.h"

#include <QLocale>
#include <QObject>

QString sizeUnitName(int index)
{
    switch (index) {
    case 0:
        return QObject::tr("Bytes");
    case 1:
        return QObject::tr("KB");
    case 2:
        return QObject::tr("MB");
    case 3:
        return QObject::tr("GB");
    case 4:
        return QObject::tr("TB");
    default:
        return QString();
    }
}

QString formatBytes(qint64 bytes)
{
    // The unit is chosen before rounding, so 1048575 bytes still counts as KB and reads 1024.00
    // KB.
    const double x = double(bytes);
    const auto scaled = [](double value, int unit) {
        // The locale decides the decimal separator only: "5120,00", never "5.120,00".
        QLocale locale = QLocale::system();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return QStringLiteral("%1 %2").arg(locale.toString(value, 'f', 2), sizeUnitName(unit));
    };
    // Negative counts end here too and are printed as plain bytes.
    if (x < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(sizeUnitName(0));
    if (x < 1048576)
        return scaled(x / 1024, 1);
    if (x < 1073741824)
        return scaled(x / 1048576, 2);
    return scaled(x / 1073741824, 3);
}

QString formatRate(qint64 bytesPerSecond, bool bits)
{
    if (bytesPerSecond <= 0)
        return bits ? QStringLiteral(" 0 Kbit/") : QStringLiteral(" 0 KB/");
    // Integer division drops the partial KB first: 2047 gives 1, and 1023 gives 0.
    double k = double(bytesPerSecond / 1024);
    if (bits)
        k *= 8;
    // Strictly greater, so exactly 1024 stays in the smaller unit.
    if (k > 1024)
        return QString::number(k / 1024, 'f', 2) + (bits ? QStringLiteral(" Mbit/") : QStringLiteral(" MB/"));
    return QString::number(k, 'f', 0) + (bits ? QStringLiteral(" Kbit/") : QStringLiteral(" KB/"));
}

double rateForSliderPosition(int position)
{
    switch (position) {
    case 0:
        return 8;
    case 1:
        return 10;
    case 2:
        return 12;
    default:
        break;
    }
    if (position <= 50)
        return position * 5.12;
    // Steeper line for the upper half: position 50 gives 256 above, 51 gives 286.72 here.
    return (double(position) + 1) * 15.36 - 512;
}

QString toHex(unsigned int value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

quint32 intKeyHash(quint32 key)
{
    return key + 0x9E3779B9u;
}

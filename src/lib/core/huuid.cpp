#include "huuid.h"

#include "constants.h"

namespace {

// The 60-bit version-1 timestamp (100 ns units since 1582-10-15) of the
// first 16 hex digits. A shorter run of digits is read as it stands; any
// other character fails.
bool readTimestamp(const QString &uuid, quint64 *timestamp)
{
    QString digits = uuid;
    digits.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    digits.truncate(16);
    if (digits.isEmpty())
        return false;
    quint64 value = 0;
    for (const QChar c : qAsConst(digits)) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0 || c.unicode() > 0x7F)
            return false;
        value = (value << 4) | quint64(digit);
    }
    const quint64 timeLow = value >> 32;
    const quint64 timeMid = (value >> 16) & 0xFFFF;
    const quint64 timeHigh = value & 0x0FFF;
    *timestamp = (timeHigh << 48) | (timeMid << 32) | timeLow;
    return true;
}

void setFlag(bool *flag, bool value)
{
    if (flag)
        *flag = value;
}

} // namespace

double uuidCentiseconds(const QString &uuid, bool *failed)
{
    quint64 timestamp = 0;
    const bool ok = readTimestamp(uuid, &timestamp);
    setFlag(failed, !ok);
    if (!ok)
        return 0;
    return (double(timestamp) - double(uuidEpochOffset)) / 10000000.0 * 100.0;
}

qint64 uuidTextTimeMs(const QString &uuid, bool *failed)
{
    quint64 timestamp = 0;
    const bool ok = readTimestamp(uuid, &timestamp);
    setFlag(failed, !ok);
    if (!ok)
        return -1;
    // In integers: through a double, x / 1e7 * 100 * 10 loses a millisecond
    // for many stamps. The timestamp has 60 bits, so the difference fits.
    return (qint64(timestamp) - uuidEpochOffset) / 10000;
}

QDateTime uuidTextDateTime(const QString &uuid, bool *failed)
{
    bool bad = true;
    const qint64 ms = uuidTextTimeMs(uuid, &bad);
    setFlag(failed, bad);
    return bad ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

qint64 uuidTimeMs(const HUuid &uuid)
{
    if (uuid.isNull())
        return -1;
    bool failed = true;
    const qint64 ms = uuidTextTimeMs(uuid.toString(), &failed);
    return failed ? -1 : ms;
}

QDateTime uuidDateTime(const HUuid &uuid)
{
    if (uuid.isNull())
        return QDateTime();
    bool failed = true;
    return uuidTextDateTime(uuid.toString(), &failed);
}

QString joinWithBackslash(const QPair<QString, QString> &parts)
{
    return QStringLiteral("%1 \\ %2").arg(parts.first, parts.second);
}

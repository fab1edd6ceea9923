#pragma once

#include <QMetaType>
#include <QString>

// A transfer counter: a number of files and a number of bytes. Sums and
// differences saturate instead of wrapping, so a counter never turns into
// nonsense on overflow.
class Count
{
public:
    Count() = default;
    Count(qint32 count, qint64 bytes)
        : count(count)
        , bytes(bytes)
    {
    }

    // Files difference (may be negative); bytes difference, or 0 when the
    // other holds more bytes.
    Count operator-(const Count &other) const;
    Count operator+(const Count &other) const;
    Count &operator+=(const Count &other);
    Count &operator-=(const Count &other);
    bool operator==(const Count &other) const { return count == other.count && bytes == other.bytes; }
    bool operator!=(const Count &other) const { return !(*this == other); }

    // "3 files 1.50 KB"
    QString toLogString() const;

    // Registers the meta type "Count" for queued connections; harmless to repeat.
    static void registerMetaType();

    qint32 count = 0;
    qint64 bytes = 0;
};

Q_DECLARE_METATYPE(Count)

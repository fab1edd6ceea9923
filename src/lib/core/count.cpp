/*
 * Does the counter's arithmetic with overflow checks: the compound operators go through the binary
 * ones, and those clamp each field to the limits of its type.
 */
#include "count.h"

#include "sizeutils.h"

#include <limits>

namespace {

template <typename T> T saturatedAdd(T a, T b)
{
    T out;
    // An addition overflows only when both operands have the same sign, so the sign of b tells
    // which limit was passed: 2147483647 + 1 stays 2147483647.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return out;
}

template <typename T> T saturatedSub(T a, T b)
{
    T out;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return out;
}

} // namespace

Count Count::operator-(const Count &other) const
{
    // Files may go negative, but bytes stop at 0: {2, 100} - {3, 400} gives {-1, 0}.
    return Count(
        saturatedSub(count, other.count), bytes >= other.bytes ? saturatedSub(bytes, other.bytes) : 0);
}

Count Count::operator+(const Count &other) const
{
    return Count(saturatedAdd(count, other.count), saturatedAdd(bytes, other.bytes));
}

Count &Count::operator+=(const Count &other)
{
    return *this = *this + other;
}

Count &Count::operator-=(const Count &other)
{
    return *this = *this - other;
}

QString Count::toLogString() const
{
    return QStringLiteral("%1 files %2").arg(count).arg(formatBytes(bytes));
}

void Count::registerMetaType()
{
    qRegisterMetaType<Count>("Count");
}

#pragma once

#include <QString>

// Size, rate and number texts. Sizes use 1024-based units.

// "1023 Bytes", "1.00 KB", "5120.00 GB": the decimal separator is the system locale's,
// without digit grouping. Never uses TB.
QString formatBytes(qint64 bytes);
// " 0 KB/", "1024 KB/", "2.00 MB/" (or Kbit/ and Mbit/ with bits), always with
// a "." separator; callers append the time unit.
QString formatRate(qint64 bytesPerSecond, bool bits);
// Translated "Bytes", "KB", "MB", "GB", "TB" for 0 to 4, else empty.
QString sizeUnitName(int index);
// The bandwidth slider's rate for a position (before its scaling by 4 KiB).
double rateForSliderPosition(int position);
// "0x000000ff"
QString toHex(unsigned int value);
// Integer-key hash; callers combine it with their seed by exclusive or.
quint32 intKeyHash(quint32 key);

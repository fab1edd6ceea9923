#pragma once

#include "count.h"

#include <QString>

// "Uploading 3 of 10 files (1.20 MB of 4.00 MB, 512 Kbit/s)", or empty when idle.
QString transferText(const QString &verb, const Count &done, const Count &total, qint64 rate, bool bits);

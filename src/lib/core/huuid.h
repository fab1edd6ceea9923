#pragma once

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QUuid>

// Time-based (version 1) identifiers of push notifications, changes and
// confirmations, read for the moment they were made. The version field is not
// checked: any text whose first 16 hex digits read as a number gives a time.
using HUuid = QUuid;

// Creation time in hundredths of a second since 1970. Braces and dashes are
// ignored; *failed (when given) tells whether the text could be read, and the
// result is then 0.
double uuidCentiseconds(const QString &uuid, bool *failed);
// Creation time in milliseconds since 1970, exact to the millisecond; -1
// when the text cannot be read (*failed set).
qint64 uuidTextTimeMs(const QString &uuid, bool *failed);
// Local date-time of the creation time; invalid when the text cannot be read.
QDateTime uuidTextDateTime(const QString &uuid, bool *failed);
// The same for an identifier; -1 and an invalid date-time for the null one.
qint64 uuidTimeMs(const HUuid &uuid);
QDateTime uuidDateTime(const HUuid &uuid);

// "A \ B"
QString joinWithBackslash(const QPair<QString, QString> &parts);

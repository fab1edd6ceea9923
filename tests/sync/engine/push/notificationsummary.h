/*
 * Flattens the readable fields of a notification into one text with a field per line, so that two
 * readings of a frame can be checked with a single string comparison.
 */
#pragma once

#include "push/hnotification.h"

#include <QStringList>

namespace pushtest {

// Everything a receiver can read of a record, for comparing two readings.
inline QString summary(const HNote::HNotification &n)
{
    QStringList meta;
    const auto values = n.meta();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        meta << it.key() + QLatin1Char('=') + it.value();
    // Sorting the key=value entries makes the text independent of the order in which the container
    // yields them.
    meta.sort();
    return QStringList { QString::number(n.isValid()), QString::number(n.dataKind()),
        QString::number(n.subtype()), n.subtypeText(), n.uuid().toString(),
        QString::number(n.time().toMSecsSinceEpoch()), n.user(), n.actor(), n.actorName(), n.path(),
        n.destinationPath(), n.md5(), QString::number(n.created()), QString::number(n.modified()),
        QString::number(n.size()), QString::number(n.revision()), n.origin().toString(),
        n.checksums().join(QLatin1Char('|')), meta.join(QLatin1Char('|')), n.message(QStringLiteral("en")),
        n.message(QStringLiteral("de")), n.messageLink(), n.toString() }
        .join(QLatin1Char('\n'));
}

} // namespace pushtest

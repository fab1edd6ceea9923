/*
 * Holds the names behind a remote change and joins the known ones into one line of text.
 */
#include "push/originrecord.h"

OriginRecord::OriginRecord(
    const QString &actor_, const QString &device_, const QString &sharePath_, const QString &shareName_)
    : sharePath(sharePath_)
    , shareName(shareName_)
    , actor(actor_)
    , device(device_)
{
}

void OriginRecord::setShare(const QString &path, const QString &name)
{
    sharePath = path;
    shareName = name;
}

QString OriginRecord::toString() const
{
    // The share appears only when the device is known too. One arg() call fills all places at
    // once, so a "%2" inside a name stays as it is.
    if (!actor.isEmpty() && !device.isEmpty() && !sharePath.isEmpty())
        return QStringLiteral("%1 @ %2 @ %3")
            .arg(actor, device, sharePath + QStringLiteral(" \\ ") + shareName);
    if (actor.isEmpty())
        return QString();
    if (!device.isEmpty())
        return QStringLiteral("%1 @ %2").arg(actor, device);
    return QStringLiteral("%1 @ Unknown computer").arg(actor);
}

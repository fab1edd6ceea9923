#pragma once

#include <QString>

// Who made a remote change and on which computer, and the shared folder it
// lies in when the sync manager knows one.
struct OriginRecord
{
    OriginRecord() = default;
    OriginRecord(
        const QString &actor, const QString &device, const QString &sharePath, const QString &shareName);

    void setShare(const QString &path, const QString &name);
    void setActor(const QString &value) { actor = value; }
    void setDevice(const QString &value) { device = value; }
    // "anna @ PC1", "anna @ Unknown computer", "anna @ PC1 @ <share> \ <name>", or
    // empty without an actor.
    QString toString() const;

    QString sharePath;
    QString shareName;
    QString actor;
    QString device;
};

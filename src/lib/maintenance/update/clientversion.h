#pragma once

#include <QMetaType>
#include <QString>

// A client version: four numbers, -1 where unset, and whether the channel
// requires the update to it.
class ClientVersion
{
public:
    ClientVersion() = default;
    ClientVersion(qint32 major, qint32 minor, qint32 patch, qint32 build);

    // Exactly four "."-separated decimal parts; a part that is no number
    // gives -1, any other number of parts gives all -1. Never sets forced.
    static ClientVersion parse(const QString &text);

    // "%1.%2.%3.%4", or "Unknown" when any number is unset.
    QString toString() const;
    bool isSet() const;
    // Strictly later, comparing the numbers in order (major first). An
    // unset version is never newer, nor is anything newer than one.
    bool isNewerThan(const ClientVersion &other) const;
    bool operator==(const ClientVersion &other) const;
    bool operator!=(const ClientVersion &other) const { return !(*this == other); }

    static void registerMetaType();

    qint32 major = -1;
    qint32 minor = -1;
    qint32 patch = -1;
    qint32 build = -1;
    bool forced = false;
};

Q_DECLARE_METATYPE(ClientVersion)

#pragma once

#include <QString>
#include <QtGlobal>

// One local copy: source to target through a temporary name beside it.
struct CopyFileInstance
{
    QString source;
    QString target;
    QString temporaryTarget;
    // Seconds since 1970, given to the copy.
    quint32 modified = 0;
    qint32 spare = 0;
    qint64 size = 0;
    // MD5, 32 hex digits.
    QString checksum;
};

struct CopyResult
{
    // The copy is at target with the expected size and checksum.
    bool ok = false;
    QString first;
    QString second;
};

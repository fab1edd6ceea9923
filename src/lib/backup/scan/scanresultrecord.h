#pragma once

#include "error.h"

#include <QMetaType>
#include <QString>

// The outcome of a server operation the scan worker asked for (a removal on
// the service), handed in by the scan manager.
struct ScanResultRecord
{
    enum Source { ServerOperations = 2 };
    enum Kind { Removal = 1 };

    int source = ServerOperations;
    Error error;
    QString path;
    int mountpoint = -1;
    int kind = Removal;
    bool folder = false;
    int id = -1;
    int parent = -1;
};

Q_DECLARE_METATYPE(ScanResultRecord)

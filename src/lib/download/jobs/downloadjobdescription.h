#pragma once

#include "count.h"

#include <QMetaType>
#include <QString>

// One restore job as the change-log reader prepares it and the job manager,
// its worker and the queue model know it.
struct DownloadJobDescription
{
    QString uri; // the job's remote root, or a summary text of a selection
    QString name; // also the connection name of the job's database
    QString path; // the local folder the job restores into
    QString databasepath;
    qint32 reserved = 0;
    qint32 maxpathlength = 0;
    Count total;

    // Registers this, CountPair and the job file record for queued connections.
    static void registerMetaTypes();
};

Q_DECLARE_METATYPE(DownloadJobDescription)

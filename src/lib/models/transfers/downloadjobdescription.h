#pragma once

#include "count.h"

#include <QMetaType>
#include <QString>

// What is done of a restore job, of its total.
struct CountPair
{
    Count done;
    Count total;

    bool operator==(const CountPair &other) const { return done == other.done && total == other.total; }
};

// A restore job as the restore-job manager reports it.
struct DownloadJobDescription
{
    QString uri; // the job's remote root, or a summary of a selection
    QString name;
    QString path; // the local folder the job restores into
    QString databasepath;
    qint32 reserved = 0;
    qint32 maxpathlength = 0;
    Count total;
};

Q_DECLARE_METATYPE(CountPair)
Q_DECLARE_METATYPE(DownloadJobDescription)

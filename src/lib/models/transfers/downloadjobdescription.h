#pragma once

#include "count.h"

#include <QMetaType>
#include <QString>

// Completed and total counts of a restore job.
struct CountPair
{
    Count completed;
    Count total;
};

// A restore job as the download wizard describes it: where its files come
// from on the service, its name, where they go, and its database.
struct DownloadJobDescription
{
    QString remoteLocation;
    QString name;
    QString localPath;
    QString databasePath;
    qint64 files = 0;
    qint64 bytes = 0;
};

Q_DECLARE_METATYPE(CountPair)
Q_DECLARE_METATYPE(DownloadJobDescription)

#pragma once

#include <QMetaType>
#include <QString>

// One row of the download list as the worker reports it.
struct DownloadRow
{
    qint64 id = 0;
    qint64 spare = 0;
    qint64 size = 0;
    qint64 transferred = 0;
    qint32 state = 0; // 0 waiting, 2 running
    QString name;
    QString remotePath;
    QString localPath;
};

Q_DECLARE_METATYPE(DownloadRow)

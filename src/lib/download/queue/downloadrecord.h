#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

// One request of the download queue as dl.db keeps it.
struct DownloadRecord
{
    qint32 callerid = -1;
    qint32 id = -1;
    qint32 revision = -1;
    // -1: sync downloads; otherwise the restore job that asked.
    qint32 queue = -1;
    qint32 state = 1;
    qint64 size = -1;
    QString checksum;
    QString localpath;
    QString remotepath;
    quint32 modified = 0;
    quint32 created = 0;
    // The queue never retries, so this stays 0.
    qint32 attempts = 0;
    // Passed through to the download task.
    qint32 flags = 0;
};

using DownloadRecordPtr = std::shared_ptr<DownloadRecord>;

#pragma once

#include <QMetaType>
#include <QString>

// One running upload as the upload list shows it.
struct UploadData
{
    enum UploadAction {
        Queued = 0,
        Checksumming = 1,
        ChecksumQueued = 2,
        RetryingChecksum = 3,
        CheckingWithServer = 4,
        AllocateQueued = 5,
        Uploading = 6,
        Done = 7,
        Failed = 8,
        DataChanged = 9,
    };

    QString path;
    QString filename;
    qint64 size = 0;
    qint64 progress = 0;
    int id = 0;
    UploadAction action = Queued;

    // The translated text of an action; empty for a value outside the list.
    static QString actionText(int action);
    // The last "/"-part of a path ("" for a path that ends in "/").
    static QString fileNameOf(const QString &path);
    static void registerMetaTypes();
};

Q_DECLARE_METATYPE(UploadData)
Q_DECLARE_METATYPE(UploadData::UploadAction)

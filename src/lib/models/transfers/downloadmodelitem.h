#pragma once

#include <QMetaType>
#include <QString>

// One queued or running download in the download list.
class DownloadModelItem
{
public:
    // A download as the download manager reports it.
    struct Data
    {
        qint64 id = 0;
        qint64 unused = 0;
        qint64 size = 0;
        qint64 transferred = 0;
        qint32 state = 0;
        QString name;
        QString remotePath;
        QString localPath;
    };

    enum State { Queued = 0, Confirming = 1, Downloading = 2, Failed = 3, AuthError = 4, Completed = 5 };

    explicit DownloadModelItem(const Data &data)
        : data(data)
    {
    }

    // The translated text of a state; empty for an unknown one.
    static QString stateText(int state);

    Data data;
};

Q_DECLARE_METATYPE(DownloadModelItem::Data)

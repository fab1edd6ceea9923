#pragma once

#include "worker/downloadrow.h"

#include <QMetaType>
#include <QString>

// One queued or running download in the download list.
class DownloadModelItem
{
public:
    // A download as the download queue reports it.
    using Data = DownloadRow;

    enum State { Queued = 0, Confirming = 1, Downloading = 2, Failed = 3, AuthError = 4, Completed = 5 };

    explicit DownloadModelItem(const Data &data)
        : data(data)
    {
    }

    // The translated text of a state; empty for an unknown one.
    static QString stateText(int state);

    Data data;
};

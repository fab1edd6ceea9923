#pragma once

#include "commandmessagecontent.h"
#include "filemetadata.h"

#include <QList>

// What the download queue publishes on the bus (Message::Downloader). The kind
// is the base's command, so the exception manager reads it without this type.
class DownloadManagerMessage : public CommandMessageContent
{
public:
    enum Kind { Failure = 1, Downloaded = 2, Start = 3, Stop = 4 };

    DownloadManagerMessage(int kind, const Error &error = Error());
    ~DownloadManagerMessage() override;

    int kind() const { return command; }

    int mountpoint = -1; // kinds 3 and 4 only
    QList<Hftp::FileMetaData> files; // kind 2: the result
    QString remotePath; // kind 2: the file's path on the service
};

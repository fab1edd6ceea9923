#pragma once

#include <QMetaType>
#include <QString>

// Sync's records that travel to other engines by queued signals.
class SyncManagerMessage
{
public:
    // One file that sync asks the download queue for, and the queue's answer.
    struct SyncFile
    {
        enum State : qint32 { Invalid = 0, Added = 1, Incomplete = 2, Completed = 3, Corrupt = 4 };

        static QString state_name(int state);
        // The service's words, in any letter case; anything else is Invalid.
        static State state_from_name(const QString &name);

        qint64 size = -1;
        qint32 revision = 0;
        // The requester's id (sync: the row id in hct_files), handed back unchanged.
        qint32 callerId = -1;
        qint32 folderId = -1;
        QString checksum;
        quint32 modified = 0;
        quint32 created = 0;
        QString name;
        QString localPath;
        QString remotePath;
        // Braced text of the notification's uuid that caused the request.
        QString uuid;
        QString origin;
        bool deleted = false;
        State state = Invalid;
    };
};

Q_DECLARE_METATYPE(SyncManagerMessage::SyncFile)

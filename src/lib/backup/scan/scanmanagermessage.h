#pragma once

#include "messagecontent.h"
#include "scancounts.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

// Payload of the scan engine's bus messages (type 2). The action codes double
// as the row states of the scan database.
class ScanManagerMessage : public MessageContent
{
public:
    enum Action {
        None = 0,
        Added = 1,
        Removed = 2,
        CancelUpload = 3,
        RemovePersisted = 4,
        Updated = 5,
        Persisted = 6,
        PersistedError = 7,
        CancelUpdate = 8,
    };

    enum Kind {
        NoKind = 0,
        Scanning = 1,
        Done = 2,
        Found = 3,
        Available = 5,
        Unavailable = 6,
        MountpointDeleted = 8,
        CancelActions = 11,
        MountpointStatus = 12,
        IgnoredRequest = 13,
        PathQueried = 15,
    };

    // Confirmed: the counts are those of the files the service holds, not of
    // every file the scans have seen. NotBackedUp: the files are those the
    // scans found but cannot back up (names without a text form).
    enum ScanMountpointStatusReasons { NoReason = 0, Confirmed = 1, NotBackedUp = 2 };

    // One decision of a scan about a file or folder.
    struct ScanFinding
    {
        ScanFinding() = default;
        ScanFinding(int type, int action)
            : type(type)
            , action(action)
        {
        }

        QString path;
        int type = 0; // 0 other, 1 file, 2 folder
        int action = None;
        uint created = 0;
        uint modified = 0;
        qint64 size = 0;
        int mountpoint = -2;
        int id = 0;
        int parent = 0;
    };

    struct PathAnswer
    {
        int state = 0; // shell overlay state: 1 Updated, 2 Working, 3 Excluded, 4 Error
        QString path;
    };

    using FindingList = std::shared_ptr<QList<std::shared_ptr<ScanFinding>>>;

    explicit ScanManagerMessage(int kind = NoKind, int mountpoint = -1);

    bool isValid() const override { return kind != NoKind; }

    // "ScanManagerMessage::Added", or "invalid action".
    static QString actionName(int action);
    // Registers the queued-signal types of the scan engine; harmless to repeat.
    static void registerMetaTypes();

    ScanMountpointStatusReasons reason = NoReason;
    ScanCounts::Counts counts;
    QList<int> cancelIds;
    int kind = NoKind;
    int scanType = 0;
    int mountpoint = -1;
    int folderId = -1;
    int scanResult = 0;
    FindingList findings;
    std::unique_ptr<PathAnswer> pathAnswer;
};

using ScanMessageFindingList = ScanManagerMessage::FindingList;

Q_DECLARE_METATYPE(ScanMessageFindingList)
Q_DECLARE_METATYPE(ScanManagerMessage::ScanMountpointStatusReasons)

#pragma once

#include "messagecontent.h"
#include "scan/scanworkrequest.h"

#include <QHash>
#include <QSet>

// Bus payload of the upload error manager (type 9): the folders to scan
// again (kind 1) or the number of error records per backup folder (kind 2).
// The scan manager reads the rescan through ScanWorkRequest.
class UploadErrorManagerMessage : public MessageContent, public ScanWorkRequest
{
public:
    enum Kind { NoKind = 0, Rescan = 1, Counts = 2 };

    explicit UploadErrorManagerMessage(int kind = NoKind);
    ~UploadErrorManagerMessage() override;

    bool isValid() const override { return kind != NoKind; }
    QHash<int, QSet<int>> foldersToRescan() const override
    {
        return kind == Rescan ? rescan : QHash<int, QSet<int>>();
    }

    QHash<int, QSet<int>> rescan; // backup folder id -> folder ids
    QHash<int, int> counts; // backup folder id -> error records
    int kind = NoKind;
};

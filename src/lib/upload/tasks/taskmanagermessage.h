#pragma once

#include "folders/mountpoint.h"
#include "messagecontent.h"
#include "scan/scanworkrequest.h"

#include <QList>
#include <QPair>
#include <QString>
#include <vector>

// Bus payload of the server task manager (type 7). The scan manager reads a
// re-upload request through ScanWorkRequest.
class TaskManagerMessage : public MessageContent, public ScanWorkRequest
{
public:
    enum Request {
        FolderStopped = 0,
        FolderStarted = 1,
        FetchTasks = 2,
        FetchConfirmations = 3,
        FetchReuploadList = 4,
        Reupload = 6,
    };

    TaskManagerMessage(int request, int folderId = -1);
    ~TaskManagerMessage() override;

    bool isValid() const override { return true; }
    std::vector<QPair<QString, QString>> filesToReupload() const override
    {
        return request == Reupload ? files : std::vector<QPair<QString, QString>>();
    }

    int folderId = -1;
    int request = 0;
    std::vector<QPair<QString, QString>> files; // (checksum, local path) for Reupload
    QList<Mountpoint> folders;
};

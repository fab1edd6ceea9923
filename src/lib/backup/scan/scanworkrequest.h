#pragma once

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <vector>

// Bus payloads of higher subsystems that ask the scan engine for work (the
// server task manager's re-upload request, the upload error manager's
// rescans, the shell's path queries) implement this beside MessageContent,
// so that the scan manager can read them without depending on their library.
class ScanWorkRequest
{
public:
    virtual ~ScanWorkRequest();

    // (label, local path) of files to upload again.
    virtual std::vector<QPair<QString, QString>> filesToReupload() const { return {}; }
    // Backup folder id to the folder row ids to scan again.
    virtual QHash<int, QSet<int>> foldersToRescan() const { return {}; }
    // A path whose backup state is asked for; empty for none.
    virtual QString pathToQuery() const { return QString(); }
};

#pragma once

#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// One unit of the scan worker's work, made from a request or a file-system
// change and run by one work step.
struct ScanTask
{
    enum Kind {
        NoKind = 0,
        TreeScan = 1,
        FolderScan = 2,
        StartWatch = 3,
        StopWatch = 4,
        Exclude = 5,
        Unexclude = 6,
        Delete = 7,
        ResetFiles = 8,
    };

    // StopWatch: leave unfinished files as they are after the watch is removed.
    bool keepStates = false;
    Kind kind = NoKind;
    // TreeScan: Scan::ScanType (1 full, 2 new subfolder); FolderScan: 3.
    int scanType = 0;
    int mountpoint = 0;
    // Compare every folder even when its listing digest is unchanged.
    bool forceCompare = false;
    QString path;
    QStringList patterns;
    bool urgent = false;
    // Exclude: rescan the backup folders a pattern names.
    bool scanAffected = false;
    std::vector<QPair<QString, QString>> files;
};

#pragma once

#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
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

    static std::unique_ptr<ScanTask> make(Kind kind, int mountpoint, const QString &path, bool urgent = false)
    {
        auto task = std::make_unique<ScanTask>();
        task->kind = kind;
        task->mountpoint = mountpoint;
        task->path = path;
        task->urgent = urgent;
        return task;
    }
    // scanType 1 scans a backup folder from its root, 2 a new folder's tree.
    static std::unique_ptr<ScanTask> treeScan(
        int mountpoint, const QString &path, int scanType, bool force = false, bool urgent = false)
    {
        auto task = make(TreeScan, mountpoint, path, urgent);
        task->scanType = scanType;
        task->forceCompare = force;
        return task;
    }
};

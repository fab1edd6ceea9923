#pragma once

#include <QMetaType>
#include <QString>

// What the scan engine needs of a backup folder; the scan manager fills it
// from the backup-folder record.
struct ScanMountpoint
{
    int id = -1;
    int type = 0; // 0 backup folder, 1 sync folder
    QString name;
    QString path;
    // The device the backup folder belongs to; its uploads go below
    // "/hfs/<device>/<name>".
    QString device;
};

Q_DECLARE_METATYPE(ScanMountpoint)

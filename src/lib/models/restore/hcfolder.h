#pragma once

#include "hcfile.h"
#include "hcmountpoint.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// One listing reply of the restore browser: the account's devices, a
// device's backup folders, a folder's subfolders and files, or one file with
// its revisions. A reply that is not well-formed keeps what was read before
// the fault and says so in error and errorString.
struct HCFolder
{
    bool deleted = false;
    bool error = false;
    QString path;
    QString errorString;
    QList<FolderEntry> folders;
    QList<QPair<QString, QString>> devices; // (name, type)
    QList<HCFile> files;
    QList<FileRevision> revisions;

    // Reads a whole reply body through the guarded reader. With a sink, the
    // files of a folder or backup-folder listing go there as they are read,
    // and neither files nor revisions hold them (a file listing keeps its file).
    static HCFolder fromXml(
        const QByteArray &body, const HCMountPoint::FileSink &sink = HCMountPoint::FileSink());
};

Q_DECLARE_METATYPE(HCFolder)

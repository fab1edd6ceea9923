#pragma once

#include "hcfile.h"

#include <QList>
#include <QPair>
#include <QString>

class QXmlStreamReader;

// (name, deleted) of a subfolder or backup folder in a listing.
using FolderEntry = QPair<QString, bool>;

// One mountPoint element: a backup folder with its files and subfolders.
struct HCMountPoint
{
    QString name;
    QString description;
    QString device;
    QString user;
    bool deleted = false;
    QList<FolderEntry> folders;
    QList<HCFile> files;

    // Reads from the reader positioned on the mountPoint start element up to its end tag.
    static HCMountPoint read(QXmlStreamReader &reader);
};

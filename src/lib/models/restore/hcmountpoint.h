#pragma once

#include "hcfile.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class ListingReader;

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

    // Receives each file of a listing read in a stream, in place of a list.
    using FileSink = std::function<void(HCFile &&file)>;

    // Reads from the reader positioned on the mountPoint start element up to
    // its end tag; with a sink, the files go there instead of into files.
    static HCMountPoint read(ListingReader &reader, const FileSink &sink = FileSink());
};

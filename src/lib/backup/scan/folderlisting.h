#pragma once

#include <QString>

#include <vector>

// One folder's entries as the scans need them. A folder that cannot be read
// (no permission, I/O error, a mount that went away) gives an error instead
// of an empty list, so that its recorded contents are never taken as deleted.
struct FolderListing
{
    enum EntryType { Other = 0, File = 1, Folder = 2, SymLink = 3 };

    struct Entry
    {
        QString name;
        int type = Other;
        qint64 size = 0;
        uint created = 0;
        uint modified = 0;
    };

    // errno of the failure; 0 when the whole folder was read.
    int error = 0;
    // The file system the folder was read from (st_dev) and the one of the
    // folder above it (of "/" itself for "/"). They differ at the root of a
    // mounted file system. 0 when the folder could not be opened.
    quint64 device = 0;
    quint64 parentDevice = 0;
    // Sorted by name. Hidden (dot) entries only when asked for; names that do
    // not decode to text and back unchanged are left out.
    std::vector<Entry> entries;

    static FolderListing read(const QString &path, bool includeHidden);
};

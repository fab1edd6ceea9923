#pragma once

#include "folderentries.h"
#include "folderlisting.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What one listing of a folder gives its comparison: the entries under their
// paths in form C, the digest over those that are not excluded, the
// subfolders as on disk, and where the entries whose names on disk are not
// in form C are. Symbolic links and special files are left out.
struct ListedFolder
{
    // Whether a path (form C) is excluded, its name starting at nameStart.
    using Excluded = std::function<bool(const QString &path, int nameStart)>;
    // Called before each entry with the count of entries so far; false aborts.
    using Poll = std::function<bool(int counted)>;

    FolderEntries entries;
    QByteArray digest;
    QStringList subfolders;
    // Form-C path -> path on disk.
    QHash<QString, QString> diskPaths;
    bool anyExcluded = false;

    // Nothing when the poll aborted.
    static std::optional<ListedFolder> read(
        const QString &folder, const FolderListing &listing, const Excluded &excluded, const Poll &poll);
};

#pragma once

#include "folderlisting.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

// One listed folder's entries under their paths (form C), in path order,
// with an index by path: what the comparison matches the folder's rows
// against. Each entry is looked up once per row and taken when a row
// accounts for it; what is left is new.
class FolderEntries
{
public:
    struct Entry
    {
        QString path;
        int type = FolderListing::Other;
        qint64 size = 0;
        uint created = 0;
        uint modified = 0;
        bool excluded = false;
        // A row accounted for it.
        bool taken = false;
    };

    void reserve(int count);
    // The entry as added; null, and nothing added, when an entry has the
    // path already (two names on disk of one form C). Entries may come in
    // any order when sortByPath follows. The pointer holds until the next add.
    Entry *add(Entry entry);
    // Puts the entries in path order and indexes them anew.
    void sortByPath();

    // The entry of the path that is not excluded and not taken, or null.
    Entry *found(const QString &path);
    // The excluded entry of the path that is not taken, or null.
    Entry *excluded(const QString &path);

    const std::vector<Entry> &entries() const { return m_entries; }
    std::vector<Entry> &entries() { return m_entries; }

private:
    Entry *lookup(const QString &path);

    std::vector<Entry> m_entries;
    // Views of the entries' own paths.
    QHash<QStringView, int> m_index;
};

#pragma once

#include "folderlisting.h"

#include <QString>

#include <vector>

// One listed folder's entries under their paths (form C), in path order,
// with an index by path: what the comparison matches the folder's rows
// against. Each entry is looked up once per row and taken when a row
// accounts for it; what is left is new. The index is one table of slots,
// sized when the entries are reserved, and a row's path can be looked up as
// the UTF-8 text the database holds, so a folder costs no allocation per
// entry beyond its path, and a row that matches none.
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
    Entry *found(const char *utf8, int size);
    // The excluded entry of the path that is not taken, or null.
    Entry *excluded(const QString &path);

    const std::vector<Entry> &entries() const { return m_entries; }
    std::vector<Entry> &entries() { return m_entries; }

private:
    template <typename Path> Entry *lookup(const Path &path);
    // The slot that holds the path's entry, or the free slot where it goes.
    template <typename Path> int &slot(const Path &path);
    void rehash(size_t entries);

    std::vector<Entry> m_entries;
    // Entry indexes by a hash of the path's last part, open addressing; -1 is free.
    std::vector<int> m_slots;
};

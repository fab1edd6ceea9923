/*
 * Holds a folder's entries in a vector and finds them by path through a table of positions in that
 * vector, probed linearly. The hash covers only the last part of a path, but a match is decided on
 * the whole path. Positions go stale when entries move, so sorting ends with a new table. The
 * lookups also filter by the excluded and taken flags, which makes an entry invisible to them once
 * it is taken.
 */
#include "folderentries.h"

#include <QLatin1String>

#include <algorithm>

namespace {

// FNV-1a over the code units after the last '/': the same for a path held
// as a QString and as ASCII bytes, and short, since a folder's paths differ
// only there.
template <typename Unit> size_t nameHash(const Unit *units, int size)
{
    // For "a/b/cat" start falls from 7 to 4, leaving "cat"; without a slash it reaches 0 and the
    // whole text is hashed.
    int start = size;
    while (start > 0 && units[start - 1] != Unit('/'))
        --start;
    size_t hash = 14695981039346656037ull;
    for (int i = start; i < size; ++i) {
        hash ^= size_t(units[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

size_t pathHash(const QString &path)
{
    return nameHash(reinterpret_cast<const ushort *>(path.constData()), path.size());
}

size_t pathHash(QLatin1String path)
{
    return nameHash(reinterpret_cast<const uchar *>(path.data()), path.size());
}

bool isAscii(const char *text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (static_cast<uchar>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

void FolderEntries::reserve(int count)
{
    m_entries.reserve(size_t(count));
    rehash(size_t(count));
}

void FolderEntries::rehash(size_t entries)
{
    // At most half full, so a probe ends soon.
    size_t size = 16;
    // Doubling from 16 keeps the size a power of two, which the mask in slot() depends on. 20
    // entries ask for 40 slots and get 64.
    while (size < entries * 2)
        size *= 2;
    m_slots.assign(size, -1);
    for (size_t i = 0; i < m_entries.size(); ++i)
        slot(m_entries[i].path) = int(i);
}

// The table must not be empty: lookup checks for that and add grows it first. The search ends
// because at least half the slots are free, and it wraps round at the end of the table.
template <typename Path> int &FolderEntries::slot(const Path &path)
{
    const size_t mask = m_slots.size() - 1;
    for (size_t i = pathHash(path) & mask;; i = (i + 1) & mask) {
        int &candidate = m_slots[i];
        if (candidate == -1 || m_entries[size_t(candidate)].path == path)
            return candidate;
    }
}

template <typename Path> FolderEntries::Entry *FolderEntries::lookup(const Path &path)
{
    if (m_slots.empty())
        return nullptr;
    const int index = slot(path);
    return index == -1 ? nullptr : &m_entries[size_t(index)];
}

FolderEntries::Entry *FolderEntries::add(Entry entry)
{
    // Must come before slot(), whose reference a rehash would invalidate. The ninth entry needs 18
    // slots where there are 16, so the table is rebuilt for 18 entries, with 64 slots.
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        rehash((m_entries.size() + 1) * 2);
    int &index = slot(entry.path);
    if (index != -1)
        return nullptr;
    index = int(m_entries.size());
    m_entries.push_back(std::move(entry));
    return &m_entries.back();
}

void FolderEntries::sortByPath()
{
    std::stable_sort(
        m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    rehash(m_entries.size());
}

FolderEntries::Entry *FolderEntries::found(const QString &path)
{
    Entry *entry = lookup(path);
    return entry && !entry->excluded && !entry->taken ? entry : nullptr;
}

FolderEntries::Entry *FolderEntries::found(const char *utf8, int size)
{
    // ASCII text is its own code units; anything else is decoded first.
    Entry *entry
        = isAscii(utf8, size) ? lookup(QLatin1String(utf8, size)) : lookup(QString::fromUtf8(utf8, size));
    return entry && !entry->excluded && !entry->taken ? entry : nullptr;
}

FolderEntries::Entry *FolderEntries::excluded(const QString &path)
{
    Entry *entry = lookup(path);
    return entry && entry->excluded && !entry->taken ? entry : nullptr;
}

#include "folderentries.h"

#include <algorithm>

void FolderEntries::reserve(int count)
{
    m_entries.reserve(size_t(count));
    m_index.reserve(count);
}

FolderEntries::Entry *FolderEntries::add(Entry entry)
{
    // The key is a view of the string's own data, which stays where it is
    // when the string moves into the vector.
    const int before = m_index.size();
    int &slot = m_index[QStringView(entry.path)];
    if (m_index.size() == before)
        return nullptr;
    slot = int(m_entries.size());
    m_entries.push_back(std::move(entry));
    return &m_entries.back();
}

void FolderEntries::sortByPath()
{
    std::stable_sort(
        m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.insert(QStringView(m_entries[i].path), int(i));
}

FolderEntries::Entry *FolderEntries::lookup(const QString &path)
{
    const auto it = m_index.constFind(QStringView(path));
    return it == m_index.cend() ? nullptr : &m_entries[size_t(it.value())];
}

FolderEntries::Entry *FolderEntries::found(const QString &path)
{
    Entry *entry = lookup(path);
    return entry && !entry->excluded && !entry->taken ? entry : nullptr;
}

FolderEntries::Entry *FolderEntries::excluded(const QString &path)
{
    Entry *entry = lookup(path);
    return entry && entry->excluded && !entry->taken ? entry : nullptr;
}

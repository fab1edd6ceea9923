#pragma once

#include <QList>
#include <algorithm>
#include <cstring>
#include <vector>

namespace HSync {

// One picture's files as a set of entries told apart by their signature,
// kept flat and ordered by signature: a tree of 100,000 files is one block
// to fill, compare and free rather than 100,000 hash nodes. Entries are
// added, then sealed; as in a set, the first entry added of a signature is
// the one kept.
template <typename Entry> class ConfirmFileSet
{
public:
    using const_iterator = typename std::vector<Entry>::const_iterator;

    void reserve(int count) { m_entries.reserve(size_t(qMax(0, count))); }
    void add(Entry entry) { m_entries.push_back(std::move(entry)); }
    void seal()
    {
        std::stable_sort(m_entries.begin(), m_entries.end(), before);
        m_entries.erase(std::unique(m_entries.begin(), m_entries.end(), same), m_entries.end());
    }

    int size() const { return int(m_entries.size()); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    bool operator==(const ConfirmFileSet &other) const
    {
        return std::equal(begin(), end(), other.begin(), other.end(), same);
    }
    bool operator!=(const ConfirmFileSet &other) const { return !(*this == other); }

    // The entries whose signature other lacks, in signature order.
    QList<Entry> minus(const ConfirmFileSet &other) const
    {
        QList<Entry> rest;
        auto theirs = other.begin();
        for (const Entry &entry : m_entries) {
            while (theirs != other.end() && before(*theirs, entry))
                ++theirs;
            if (theirs == other.end() || !same(*theirs, entry))
                rest.append(entry);
        }
        return rest;
    }

private:
    static bool before(const Entry &a, const Entry &b)
    {
        return std::memcmp(a.signature.bytes.data(), b.signature.bytes.data(), a.signature.bytes.size()) < 0;
    }
    static bool same(const Entry &a, const Entry &b) { return a.signature == b.signature; }

    std::vector<Entry> m_entries;
};

} // namespace HSync

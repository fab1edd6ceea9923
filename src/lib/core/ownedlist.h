#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

// A list that owns its elements, with the part of QList's interface that row
// models use. Elements are handed out as plain pointers, which stay valid
// until the element is taken out or the list goes; an element taken out with
// takeAt() lives as long as its caller keeps it (past endRemoveRows()).
template <typename T> class OwnedList
{
    using Items = std::vector<std::unique_ptr<T>>;

public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T *;
        using difference_type = std::ptrdiff_t;
        using pointer = T *const *;
        using reference = T *;

        explicit const_iterator(typename Items::const_iterator it)
            : m_it(it)
        {
        }
        T *operator*() const { return m_it->get(); }
        const_iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_it == other.m_it; }
        bool operator!=(const const_iterator &other) const { return m_it != other.m_it; }

    private:
        typename Items::const_iterator m_it;
    };

    int size() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    T *at(int i) const { return m_items[std::size_t(i)].get(); }
    // -1 when the element is not in the list.
    int indexOf(const T *item) const
    {
        const auto it = std::find_if(m_items.cbegin(), m_items.cend(),
            [item](const std::unique_ptr<T> &kept) { return kept.get() == item; });
        return it == m_items.cend() ? -1 : int(it - m_items.cbegin());
    }

    T *append(std::unique_ptr<T> item)
    {
        m_items.push_back(std::move(item));
        return m_items.back().get();
    }
    T *insert(int i, std::unique_ptr<T> item)
    {
        return m_items.insert(m_items.begin() + i, std::move(item))->get();
    }
    std::unique_ptr<T> takeAt(int i)
    {
        std::unique_ptr<T> taken = std::move(m_items[std::size_t(i)]);
        m_items.erase(m_items.begin() + i);
        return taken;
    }
    // Frees the element; false when it is not in the list.
    bool removeOne(const T *item)
    {
        const int i = indexOf(item);
        if (i < 0)
            return false;
        m_items.erase(m_items.begin() + i);
        return true;
    }
    // As QList::move: the element at from ends up at index to.
    void move(int from, int to)
    {
        const auto first = m_items.begin();
        if (from < to)
            std::rotate(first + from, first + from + 1, first + to + 1);
        else if (to < from)
            std::rotate(first + to, first + from, first + from + 1);
    }
    void clear() { m_items.clear(); }

    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }

private:
    Items m_items;
};

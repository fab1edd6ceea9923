#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>

namespace HSync {

// Items of two difference sets that are one item renamed in letter case
// only. Each item joins at most one pair; which of several candidates pairs
// is not specified. A hash join on the case-folded key: a big folder renamed
// by more than case gives two large remainders, which a pairwise search
// would compare item by item.
template <typename T> struct RenameMatch
{
    QList<QPair<T, T>> pairs;
    QList<T> firstRemainder;
    QList<T> secondRemainder;
};

template <typename T, typename First, typename Second>
RenameMatch<T> matchRenames(
    const First &first, const Second &second, const std::function<QString(const T &)> &key)
{
    RenameMatch<T> match;
    const QList<T> seconds(second.begin(), second.end());
    QMultiHash<QString, int> byKey;
    byKey.reserve(seconds.size());
    for (int i = seconds.size() - 1; i >= 0; --i)
        byKey.insert(key(seconds.at(i)), i);
    QVector<bool> used(seconds.size(), false);
    for (const T &item : first) {
        const QString k = key(item);
        int found = -1;
        for (auto it = byKey.find(k); it != byKey.end() && it.key() == k; ++it) {
            if (!used.at(it.value())) {
                found = it.value();
                break;
            }
        }
        if (found < 0) {
            match.firstRemainder.append(item);
            continue;
        }
        used[found] = true;
        match.pairs.append(qMakePair(item, seconds.at(found)));
    }
    for (int i = 0; i < seconds.size(); ++i) {
        if (!used.at(i))
            match.secondRemainder.append(seconds.at(i));
    }
    return match;
}

} // namespace HSync

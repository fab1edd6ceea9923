#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <utility>

namespace HSync {

// The contents our own uploads left on the service, by remote path, until
// their echo comes. A report of a path that carries one of them is ours,
// whichever of our uploads left it (a shorter state of a file still being
// written, stored before the next upload of it began) and however late it
// comes. Each stored upload is one echo: a match consumes it, so another
// device that stores the same bytes there again later is still heard. An
// echo that never comes lapses after lapseMs; each path keeps its newest
// MaxPerPath contents, and at most MaxPaths paths are kept.
//
//   (none) --add--> expected --take (the echo)--> (none)
//                       +--lapseMs passed / pushed out--> (none)
//
// Used on the sync thread only.
class UploadedVersions
{
public:
    static constexpr qint64 DefaultLapseMs = 10 * 60 * 1000;
    static constexpr int MaxPerPath = 16;
    static constexpr int MaxPaths = 4096;
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit UploadedVersions(qint64 lapseMs = DefaultLapseMs, Clock clock = {});

    void add(const QString &remotePath, const QString &md5);
    // Whether an echo carrying md5 is still due at remotePath.
    bool expects(const QString &remotePath, const QString &md5);
    // Consumes one such echo; false when none is due.
    bool take(const QString &remotePath, const QString &md5);
    int size() const { return m_count; }

private:
    struct Stored
    {
        QString md5;
        qint64 deadline;
    };

    void expire();
    void dropOldest();

    qint64 m_lapseMs;
    Clock m_clock;
    // Per path in the order added, so the lapsed ones are a prefix.
    QHash<QString, QVector<Stored>> m_paths;
    // (deadline, path) of every add, oldest first; a consumed one stays
    // until its turn and then finds nothing to drop.
    std::deque<std::pair<qint64, QString>> m_expiry;
    int m_count = 0;
};

} // namespace HSync

#pragma once

#include "huuid.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace HSync {

// The kinds of change the engine registers before it makes them.
enum BusyType : int {
    BusyLocalDelete = 1,
    BusyRemoteDelete = 2,
    BusyLocalWrite = 5,
    BusyUpload = 6,
    BusyLocalFolder = 7,
};

// One registered change: a local path (kinds 1, 5, 7) or a path on the
// service (kinds 2, 6).
struct BusyPath
{
    QString path;
    BusyType type = BusyLocalDelete;
};

// The echoes of the engine's own work: a change it is about to make is
// registered, and the one file-system event or notification that reports
// it consumes the registration and is dropped.
//
// Entries are keyed on the whole path and kind (or the whole pair of a
// rename), so names differing in any character never match each other. A
// registration whose echo never comes (a download that failed before it
// wrote) lapses after lapseMs, so it cannot swallow a real change later;
// registering again renews it.
//
//   absent --add--> registered --matching check--> absent
//                       |  \--lapseMs passed-----> absent
//                       +--add again (renewed)
//
// Used on the sync thread only.
class HIgnoreList : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultLapseMs = 120 * 1000;
    using Clock = std::function<qint64()>;

    explicit HIgnoreList(qint64 lapseMs = DefaultLapseMs, Clock clock = {});
    ~HIgnoreList() override;

    bool checkShouldIgnoreAndRelease(const QString &path, const HUuid &id, BusyType bt);
    bool checkShouldIgnoreAndReleaseRename(const QString &oldpath, const QString &newpath, const HUuid &id);
    HUuid newestReleasedUuid() const { return m_newest; }
    int size() const { return m_entries.size(); }
    // Registered and not consumed, without consuming it.
    bool isBusy(const QString &path, BusyType bt);

    // The checksum our finished upload left at a remote path whose echo is
    // still due: a notification that carries another one reports another
    // device's version, not ours. Empty while the upload runs, after it
    // failed, and once the registration is gone.
    void setUploadedChecksum(const QString &remotePath, const QString &md5);
    QString uploadedChecksum(const QString &remotePath);

public slots:
    void addBusyPath(const QString &path, HSync::BusyType bt);
    void addBusyPaths(const QString &oldpath, const QString &newpath);

private:
    // Rename pairs and busy paths share one table; the tag keeps them apart.
    struct Key
    {
        int tag;
        QString first;
        QString second;
        bool operator==(const Key &other) const
        {
            return tag == other.tag && first == other.first && second == other.second;
        }
    };
    friend uint qHash(const Key &key, uint seed)
    {
        return qHash(key.first, seed) ^ qHash(key.second, seed) ^ uint(key.tag);
    }

    void add(const Key &key);
    bool release(const Key &key, const HUuid &id);
    void expire();

    qint64 m_lapseMs;
    Clock m_clock;
    HUuid m_newest;
    // Key -> deadline; the queue holds (deadline, key) in registration order.
    QHash<Key, qint64> m_entries;
    std::deque<std::pair<qint64, Key>> m_expiry;
    // Remote path -> MD5, beside the path's upload registration.
    QHash<QString, QString> m_uploaded;
};

} // namespace HSync

Q_DECLARE_METATYPE(HSync::BusyPath)

#pragma once

#include "huuid.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace HSync {

// The kinds of change the engine registers before it makes them. Our own
// writes of local files are not among them: they are told by what they
// left on disk (addOwnWrite), never by the path alone.
enum BusyType : int {
    BusyLocalDelete = 1,
    BusyRemoteDelete = 2,
    BusyUpload = 6,
    BusyLocalFolder = 7,
};

// One registered change: a local path (kinds 1, 7) or a path on the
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
// registration whose echo never comes (a delete or move that failed)
// lapses lapseMs after the work it marks has ended, so it cannot
// swallow a real change later; registering again renews it. An upload
// is held for as long as it runs, however long that is: the lapse starts
// only at endWork().
//
//   absent --add--> registered --matching check--> absent
//                       |  \--lapseMs passed-----> absent
//                       +--add again (renewed)
//   absent --add upload--> held --endWork--> registered (as above)
//                           \--matching check--> absent
//
// Our own write of a local file registers what it left there: size,
// modification time and, when that time is so recent that a user's save
// could share it, the content's MD5. An event of the path is its echo
// only while the file still holds exactly that; any other state of the
// file is the user's change, which drops the registration and goes up.
//
//   absent --addOwnWrite--> written --event, file as written--> written (echo dropped)
//                              |  \--event, file otherwise--> absent (event goes on)
//                              +--lapseMs passed--> absent
//
// A folder we made registers the folder itself (its device and inode): only
// the watcher's report that it was added is its echo, and only while that
// very folder stands at the path. A move, rename or delete of it is always
// the user's.
//
//   absent --addOwnFolder--> made --added event, same folder--> absent (echo dropped)
//                              |  \--added event, other folder--> absent (event goes on)
//                              +--lapseMs passed--> absent
//
// A registered delete is echoed only while its path is gone: a delete that
// left the path in place registers nothing (settleDelete), and a path
// that is there again (pathIsBack) owes no echo, so a later delete of it
// is the user's.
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
    int size() const { return m_entries.size() + m_written.size() + m_folders.size(); }
    // Registered and not consumed, without consuming it.
    bool isBusy(const QString &path, BusyType bt);
    // The work a held registration stands for has ended: from now on it
    // waits lapseMs for its echo.
    void endWork(const QString &path, BusyType bt);

    // After our own write of the file at path (a download moved into
    // place, a file moved by us): what is there now is ours. md5 is the
    // content written, when known; it is read from the file when needed.
    void addOwnWrite(const QString &path, const QString &md5 = QString());
    // The same for a file whose state before it was moved to path was
    // size bytes and modifiedMs.
    void addOwnWrite(const QString &path, qint64 size, qint64 modifiedMs, const QString &md5 = QString());
    // The event of path reports our own write: the file still holds what
    // we wrote. Otherwise the registration is gone and the change is the user's.
    bool isOwnWriteEcho(const QString &path);

    // After we made the folder at path.
    void addOwnFolder(const QString &path);
    // The report that a folder was added at path is the echo of ours.
    bool isOwnFolderEcho(const QString &path);

    // Our delete of path has been tried: if anything is still there, no
    // echo comes and its registration goes.
    void settleDelete(const QString &path);
    // Something stands at path again: an earlier delete of it owes no echo.
    void pathIsBack(const QString &path);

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

    // What our own write left at a path.
    struct Written
    {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        QString md5; // empty: the size and time tell it apart
        qint64 deadline = 0;
    };

    void add(const Key &key);
    bool release(const Key &key, const HUuid &id);
    void expire();
    void schedule(const Key &key, qint64 deadline);

    qint64 m_lapseMs;
    Clock m_clock;
    HUuid m_newest;
    // Key -> deadline; the queue holds (deadline, key) in registration order.
    QHash<Key, qint64> m_entries;
    std::deque<std::pair<qint64, Key>> m_expiry;
    // Remote path -> MD5, beside the path's upload registration.
    QHash<QString, QString> m_uploaded;
    // Local path -> what our own write left there.
    QHash<QString, Written> m_written;
    // What a folder we made is on disk.
    struct MadeFolder
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 deadline = 0;
    };
    // Local path -> the folder we made there.
    QHash<QString, MadeFolder> m_folders;
};

} // namespace HSync

Q_DECLARE_METATYPE(HSync::BusyPath)

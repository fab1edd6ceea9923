#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

// The state behind the fake service's storage interface: accounts with their
// devices, backup folders, folders and files (with revisions) and folder
// shares. FakeHfsHandler answers the client's requests by acting on it; tests
// seed it and then assert what it holds afterwards. Every operation takes the
// model's lock, so a test thread may read it while the service thread works.
//
// Paths inside a backup folder are "/"-separated and start with "/" ("" is the
// backup folder's own root). Deletion keeps an entry, flagged deleted, as the
// service keeps deleted entries for restore.
class FakeHfsModel
{
public:
    struct Revision
    {
        int number = 1;
        QString md5;
        qint64 size = 0;
        bool complete = true;
        QDateTime created;
        QDateTime modified;
        QString mime; // written when set
        QDateTime updated; // written when set, as the revision's last child
    };

    struct Entry
    {
        bool folder = false;
        bool deleted = false;
        QString uuid;
        QList<Revision> revisions; // files only; the last is current
        QByteArray content; // what "mode=bin" gives; empty answers 404
        QByteArray thumbnail; // what "mode=thumb" gives; empty answers 404
        QString publicSharePath; // set by "mode=enableShare"; the file's public link below the web host
    };

    struct Mountpoint
    {
        bool deleted = false;
        QMap<QString, Entry> entries;
        // Revisions of deleted entries a move put another entry in the place
        // of, by the path they had then: the service still keeps them.
        QMultiMap<QString, Revision> replaced;
    };

    struct Device
    {
        QString type;
        QString displayName;
        QString clientId;
        QMap<QString, Mountpoint> mountpoints;
    };

    struct Share
    {
        QString uuid;
        QString path; // account-level path, "/user/Harvo/Sync/..."
        QString title;
        QString owner;
        QStringList members;
    };

    // An outcome of an operation: the HTTP status and, on success, what the
    // reply describes.
    struct Outcome
    {
        int status = 200;
        QString message; // for an error element
        QString device;
        QString mountpoint;
        QString path; // inside the backup folder
        bool deleted = false;
        Entry entry;
        Share share;
    };

    // Accounts. A non-empty access token is required as "Bearer" by every
    // storage request; the legacy token is what createToken hands out and the
    // share actions require.
    void addUser(const QString &user, const QString &accessToken = QString(),
        const QString &legacyToken = QStringLiteral("legacy-t0ken"));
    bool hasUser(const QString &user) const;
    QString accessToken(const QString &user) const;
    QString legacyToken(const QString &user) const;
    // Also accepts the Bearer tokens this says are valid for the user.
    void setTokenCheck(std::function<bool(const QString &user, const QString &token)> check);
    // Whether a storage request of the user may carry this Bearer token.
    bool acceptsToken(const QString &user, const QString &bearer) const;

    // Seeding.
    void addDevice(
        const QString &user, const QString &device, const QString &type = QStringLiteral("LAPTOP"));
    // The device and all it holds leave the account, as when the user deletes
    // it on the service; false when the account has no such device.
    bool removeDevice(const QString &user, const QString &device);
    void addMountpoint(
        const QString &user, const QString &device, const QString &mountpoint, bool deleted = false);
    void addFolder(
        const QString &user, const QString &device, const QString &mountpoint, const QString &path);
    void addFile(const QString &user, const QString &device, const QString &mountpoint, const QString &path,
        const QString &md5, qint64 size = 0, bool complete = true, const QDateTime &modified = QDateTime());
    // The report of a stored revision sent again, as a late report arrives
    // after newer ones; false when the file has no such revision.
    bool reportAgain(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, int revision);
    void addShare(const Share &share, const QString &user);
    // Dates, type and bytes of a file's current revision, for the restore browser.
    void setFileDetails(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, const QString &mime, const QDateTime &modified, const QByteArray &content = {},
        const QByteArray &thumbnail = {});
    // Type and dates of a file's current revision as its upload declared them;
    // its bytes and thumbnail stay as they are.
    void setRevisionDates(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, const QString &mime, const QDateTime &created, const QDateTime &modified,
        const QDateTime &updated);

    // Where "mode=bin" finds the bytes of a file stored without content of its own
    // (the program's upload interface keeps them).
    using ContentSource = std::function<QByteArray(const QString &user, const QString &device,
        const QString &mountpoint, const QString &path, const QString &md5)>;
    void setContentSource(ContentSource source);
    QByteArray contentOf(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, const QString &md5) const;

    // Views for assertions.
    QStringList devices(const QString &user) const;
    Device device(const QString &user, const QString &device) const;
    // "live", "deleted" or "missing".
    QString mountpointState(const QString &user, const QString &device, const QString &mountpoint) const;
    // Sorted lines, one per entry: "D /a", "F /a/b.txt <md5>", with " deleted"
    // appended to deleted entries (left out unless withDeleted).
    QStringList tree(const QString &user, const QString &device, const QString &mountpoint,
        bool withDeleted = false) const;
    // Every revision ever stored, deleted entries' too, one sorted line each:
    // "R /a/b.txt <number> <size> <md5>" with " incomplete" for an unfinished one.
    QStringList revisions(const QString &user, const QString &device, const QString &mountpoint) const;
    QList<Share> shares(const QString &user) const;

    // Operations the handler carries out.
    Outcome createDevice(const QString &user, const QString &device, const QString &type,
        const QString &displayName, const QString &clientId);
    Outcome createMountpoint(const QString &user, const QString &device, const QString &mountpoint);
    Outcome deleteMountpoint(const QString &user, const QString &device, const QString &mountpoint);
    Outcome restoreMountpoint(const QString &user, const QString &device, const QString &mountpoint);
    Outcome createFolder(
        const QString &user, const QString &device, const QString &mountpoint, const QString &path);
    Outcome deleteEntry(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, bool folder);
    // Moves within the account; the target names its own device and backup folder.
    Outcome move(const QString &user, const QString &device, const QString &mountpoint, const QString &path,
        const QString &targetDevice, const QString &targetMountpoint, const QString &targetPath, bool folder);
    // Creates (or gives a new revision to) a file from content stored anywhere
    // in the account under md5; 404 when there is none.
    Outcome copyByChecksum(const QString &user, const QString &device, const QString &mountpoint,
        const QString &path, const QString &md5, const QDateTime &created, const QDateTime &modified);
    // Direct children of a folder ("" for the root), deleted ones included.
    struct Listing
    {
        int status = 200;
        QList<QPair<QString, Entry>> entries; // full paths inside the backup folder
    };
    Listing list(
        const QString &user, const QString &device, const QString &mountpoint, const QString &path) const;
    // One entry of a backup folder, status 404 when there is none.
    struct Found
    {
        int status = 200;
        QString device;
        QString mountpoint;
        QString path;
        Entry entry;
    };
    Found find(
        const QString &user, const QString &device, const QString &mountpoint, const QString &path) const;
    // Live files of the account whose name holds text (ignoring case), by path.
    QList<Found> search(const QString &user, const QString &text) const;
    Listing incompleteFiles(const QString &user, const QString &device, const QString &mountpoint) const;

    // "mode=enableShare": a file (not a folder, not deleted) gets its public
    // link, the same one when asked again; 404 for anything else.
    Found enableShare(
        const QString &user, const QString &device, const QString &mountpoint, const QString &path);
    Outcome createShare(const QString &user, const QString &path);
    Outcome removeShare(const QString &user, const QString &uuid, bool unshare);

    // A change of an account's storage, told after the model's lock is
    // released, in the thread that made it (the push server relays them).
    struct Change
    {
        enum Kind { FileStored, FolderCreated, Deleted, Moved };
        Kind kind = FileStored;
        QString user;
        QString device;
        QString mountpoint;
        QString path; // inside the backup folder
        bool folder = false;
        QString md5;
        qint64 size = 0;
        int revision = 0;
        QDateTime modified; // a stored file's, when it was given
        QString targetDevice; // a move's target
        QString targetMountpoint;
        QString targetPath;
    };
    using Observer = std::function<void(const Change &)>;
    int addObserver(Observer observer);
    // Waits for a call in flight: the observer is not called afterwards.
    void removeObserver(int id);

private:
    void notify(const Change &change);

    struct Account
    {
        QString accessToken;
        QString legacyToken;
        QMap<QString, Device> devices;
        QList<Share> shares;
    };

    Mountpoint *liveMountpoint(const QString &user, const QString &device, const QString &mountpoint);
    // Deletes or restores a backup folder; 404 when it never existed.
    Outcome markMountpoint(
        const QString &user, const QString &device, const QString &mountpoint, bool deleted);
    static void makeParents(Mountpoint &mp, const QString &path);
    QString nextUuid();

    mutable QMutex m_mutex;
    std::function<bool(const QString &, const QString &)> m_tokenCheck;
    ContentSource m_contentSource;
    QMap<QString, Account> m_accounts;
    int m_serial = 0;
    int m_publicShares = 0;
    QRecursiveMutex m_observerMutex;
    QMap<int, Observer> m_observers;
    int m_nextObserver = 1;
};

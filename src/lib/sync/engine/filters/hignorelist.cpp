/*
 * Remembers changes the engine makes itself so that their echoes can be told from the user's
 * changes. Busy paths and rename pairs are matched by key and consumed by release(), while written
 * files and made folders are compared with what is on disk now. Each record with a deadline also
 * has a pair in the shared queue m_expiry, which expire() drains from the front. Lookups and
 * registrations call expire() first, so a lapsed record is never matched. No timer is involved:
 * records lapse only when a call comes in.
 */
#include "filters/hignorelist.h"

#include "filesystem.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <limits>

#include <sys/stat.h>

namespace HSync {

namespace {

// Negative, so these tags cannot collide with the BusyType values that share Key::tag.
constexpr int kRenameTag = -1;
constexpr int kWriteTag = -2;
constexpr int kFolderTag = -3;
// A held registration has no deadline until its work ends.
constexpr qint64 kHeld = std::numeric_limits<qint64>::max();
// A time this close to the clock (or ahead of it) may be shared by a save
// made right after ours, of the same size: the content tells them apart.
constexpr qint64 kRecentWriteMs = 3000;

bool heldWhileWorking(int tag)
{
    return tag == int(BusyUpload);
}

// The device and inode of the folder at path; false when no folder is there.
bool folderIdentity(const QString &path, quint64 &device, quint64 &inode)
{
    struct stat st = {};
    // lstat does not follow links, so a symbolic link to a folder is not taken for the folder.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = quint64(st.st_dev);
    inode = quint64(st.st_ino);
    return true;
}

bool somethingAt(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

qint64 monotonicMs()
{
    // Counts from the first call, so values compare only with others of this clock. Changes of the
    // system time do not move the deadlines.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

HIgnoreList::HIgnoreList(qint64 lapseMs, Clock clock)
    : m_lapseMs(lapseMs)
    , m_clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

HIgnoreList::~HIgnoreList()
{
    qDebug() << Q_FUNC_INFO;
}

void HIgnoreList::addBusyPath(const QString &path, HSync::BusyType bt)
{
    add(Key { int(bt), path, QString() });
}

void HIgnoreList::addBusyPaths(const QString &oldpath, const QString &newpath)
{
    add(Key { kRenameTag, oldpath, newpath });
}

bool HIgnoreList::checkShouldIgnoreAndRelease(const QString &path, const HUuid &id, BusyType bt)
{
    return release(Key { int(bt), path, QString() }, id);
}

bool HIgnoreList::checkShouldIgnoreAndReleaseRename(
    const QString &oldpath, const QString &newpath, const HUuid &id)
{
    return release(Key { kRenameTag, oldpath, newpath }, id);
}

bool HIgnoreList::isBusy(const QString &path, BusyType bt)
{
    expire();
    return m_entries.contains(Key { int(bt), path, QString() });
}

void HIgnoreList::endWork(const QString &path, BusyType bt)
{
    expire();
    const Key key { int(bt), path, QString() };
    const auto it = m_entries.find(key);
    // Only a held entry gets a deadline here. A second call finds a real deadline and does not
    // extend it.
    if (it == m_entries.end() || it.value() != kHeld)
        return;
    it.value() = m_clock() + m_lapseMs;
    schedule(key, it.value());
}

void HIgnoreList::addOwnWrite(const QString &path, const QString &md5)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        // No regular file is there to describe, so an older record of the path must not survive.
        m_written.remove(path);
        return;
    }
    addOwnWrite(path, info.size(), info.lastModified().toMSecsSinceEpoch(), md5);
}

void HIgnoreList::addOwnWrite(const QString &path, qint64 size, qint64 modifiedMs, const QString &md5)
{
    expire();
    Written written;
    written.size = size;
    written.modifiedMs = modifiedMs;
    // File times are wall-clock times, hence not m_clock. A file modified 1000 ms ago gets an MD5;
    // one modified 5000 ms ago is told by size and time alone.
    if (modifiedMs > QDateTime::currentMSecsSinceEpoch() - kRecentWriteMs)
        written.md5 = md5.isEmpty() ? fileMd5(path) : md5;
    written.deadline = m_clock() + m_lapseMs;
    m_written.insert(path, written);
    schedule(Key { kWriteTag, path, QString() }, written.deadline);
}

bool HIgnoreList::isOwnWriteEcho(const QString &path)
{
    expire();
    const auto it = m_written.constFind(path);
    if (it == m_written.constEnd())
        return false;
    const QFileInfo info(path);
    // The cheap checks run first, so the content is read only when size and time already match and
    // an MD5 was stored.
    const bool same = info.isFile() && !info.isSymLink() && info.size() == it->size
        && info.lastModified().toMSecsSinceEpoch() == it->modifiedMs
        && (it->md5.isEmpty() || fileMd5(path) == it->md5);
    // The record stays, because one write can raise several events; it goes by lapse or by a real
    // change.
    if (same)
        return true;
    // Changed since we wrote it: the user's, and no later state is ours.
    m_written.erase(it);
    return false;
}

void HIgnoreList::addOwnFolder(const QString &path)
{
    expire();
    MadeFolder made;
    if (!folderIdentity(path, made.device, made.inode)) {
        m_folders.remove(path);
        return;
    }
    made.deadline = m_clock() + m_lapseMs;
    m_folders.insert(path, made);
    schedule(Key { kFolderTag, path, QString() }, made.deadline);
}

bool HIgnoreList::isOwnFolderEcho(const QString &path)
{
    expire();
    const auto it = m_folders.constFind(path);
    if (it == m_folders.constEnd())
        return false;
    quint64 device = 0;
    quint64 inode = 0;
    const bool same = folderIdentity(path, device, inode) && device == it->device && inode == it->inode;
    // Consumed whether or not it matched, so a second report of the same path is never taken for
    // ours.
    m_folders.erase(it);
    return same;
}

void HIgnoreList::settleDelete(const QString &path)
{
    if (somethingAt(path))
        pathIsBack(path);
}

void HIgnoreList::pathIsBack(const QString &path)
{
    expire();
    // The pair left in m_expiry does no harm: expire() finds no entry with its deadline and drops
    // it.
    m_entries.remove(Key { int(BusyLocalDelete), path, QString() });
}

void HIgnoreList::setUploadedChecksum(const QString &remotePath, const QString &md5)
{
    m_uploaded.insert(remotePath, md5);
}

QString HIgnoreList::uploadedChecksum(const QString &remotePath)
{
    // isBusy() expires first, so a checksum is not handed out once its upload registration has
    // lapsed.
    return isBusy(remotePath, BusyUpload) ? m_uploaded.value(remotePath) : QString();
}

void HIgnoreList::add(const Key &key)
{
    expire();
    // A new upload of the path: what the one before left there no longer counts.
    if (key.tag == int(BusyUpload))
        m_uploaded.remove(key.first);
    if (heldWhileWorking(key.tag)) {
        // No pair is queued for a held entry; endWork() schedules it once a deadline exists.
        m_entries.insert(key, kHeld);
        return;
    }
    const qint64 deadline = m_clock() + m_lapseMs;
    m_entries.insert(key, deadline);
    schedule(key, deadline);
}

void HIgnoreList::schedule(const Key &key, qint64 deadline)
{
    // Deadlines only grow with the clock, so the queue stays in their order.
    m_expiry.emplace_back(deadline, key);
}

bool HIgnoreList::release(const Key &key, const HUuid &id)
{
    expire();
    // The removal itself is the test, so one registration answers one echo, and a repeated report
    // goes on as a real change.
    if (m_entries.remove(key) == 0)
        return false;
    if (key.tag == int(BusyUpload))
        m_uploaded.remove(key.first);
    // Ids may arrive out of order, so only one with a later time replaces m_newest. A null id
    // still consumes the entry.
    if (!id.isNull() && uuidTimeMs(id) > uuidTimeMs(m_newest))
        m_newest = id;
    return true;
}

void HIgnoreList::expire()
{
    const qint64 now = m_clock();
    // Renewing leaves the old pair in the queue. With a lapse of 120000, an entry added at 0 and
    // again at 50000 has the deadline 170000; the pair for 120000 no longer matches and is dropped
    // alone.
    while (!m_expiry.empty() && m_expiry.front().first <= now) {
        // Both names refer into the front element, so each branch pops it only after their last
        // use.
        const auto &[deadline, key] = m_expiry.front();
        if (key.tag == kWriteTag) {
            const auto written = m_written.constFind(key.first);
            // The deadline must match here too, or the pair of an earlier write would drop the
            // record of a newer one.
            if (written != m_written.constEnd() && written->deadline == deadline)
                m_written.erase(written);
            m_expiry.pop_front();
            continue;
        }
        if (key.tag == kFolderTag) {
            const auto made = m_folders.constFind(key.first);
            if (made != m_folders.constEnd() && made->deadline == deadline)
                m_folders.erase(made);
            m_expiry.pop_front();
            continue;
        }
        // A renewed or consumed entry has another deadline, or none.
        const auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd() && it.value() == deadline) {
            if (key.tag == int(BusyUpload))
                m_uploaded.remove(key.first);
            m_entries.erase(it);
        }
        m_expiry.pop_front();
    }
}

} // namespace HSync

#include "filters/hignorelist.h"

#include <QDebug>
#include <QElapsedTimer>

namespace HSync {

namespace {

constexpr int kRenameTag = -1;

qint64 monotonicMs()
{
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

void HIgnoreList::setUploadedChecksum(const QString &remotePath, const QString &md5)
{
    m_uploaded.insert(remotePath, md5);
}

QString HIgnoreList::uploadedChecksum(const QString &remotePath)
{
    return isBusy(remotePath, BusyUpload) ? m_uploaded.value(remotePath) : QString();
}

void HIgnoreList::add(const Key &key)
{
    expire();
    // A new upload of the path: what the one before left there no longer counts.
    if (key.tag == int(BusyUpload))
        m_uploaded.remove(key.first);
    const qint64 deadline = m_clock() + m_lapseMs;
    m_entries.insert(key, deadline);
    m_expiry.emplace_back(deadline, key);
}

bool HIgnoreList::release(const Key &key, const HUuid &id)
{
    expire();
    if (m_entries.remove(key) == 0)
        return false;
    if (key.tag == int(BusyUpload))
        m_uploaded.remove(key.first);
    if (!id.isNull() && uuidTimeMs(id) > uuidTimeMs(m_newest))
        m_newest = id;
    return true;
}

void HIgnoreList::expire()
{
    const qint64 now = m_clock();
    while (!m_expiry.empty() && m_expiry.front().first <= now) {
        const auto &[deadline, key] = m_expiry.front();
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

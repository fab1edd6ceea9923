/*
 * Keeps the session's shares in memory and writes changed ones to the database. One heap record
 * per share is filed in three hashes, by id, remote path and local path, all pointing to the same
 * Entry. Changing a filed share therefore means unfile(), change, file(), in that order. Callers
 * get copies of the share, so changing a returned one has no effect until it comes back through
 * update() or move(). load() fills the registry from the database rows.
 */
#include "shares/sharedfolderregistry.h"

#include "db/hsyncdatabase.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "textutils.h"

#include <QDebug>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("SFM"));
} // namespace

SharedFolderRegistry::SharedFolderRegistry(std::shared_ptr<hsynccontext> context)
    : m_context(std::move(context))
{
}

SharedFolderRegistry::~SharedFolderRegistry()
{
    clear();
}

// Records are deleted through the id index alone, because the path indexes hold the same pointers;
// deleting through a second one would free them twice.
void SharedFolderRegistry::clear()
{
    qDeleteAll(m_byId);
    m_byId.clear();
    m_byRemote.clear();
    m_byLocal.clear();
}

// The keys are copied into the entry so that unfile() can find them after the share's fields have
// changed. An entry already filed must be unfiled first, or its old keys would stay in the hashes.
void SharedFolderRegistry::file(Entry *entry)
{
    entry->id = entry->share.shareId();
    entry->remote = entry->share.remotePath();
    entry->local = entry->share.localPath();
    m_byId.insert(entry->id, entry);
    m_byRemote.insert(entry->remote, entry);
    m_byLocal.insert(entry->local, entry);
}

void SharedFolderRegistry::unfile(Entry *entry)
{
    // Only the keys that still point at this record: a path index may have
    // been taken over by another share meanwhile.
    if (m_byId.value(entry->id) == entry)
        m_byId.remove(entry->id);
    if (m_byRemote.value(entry->remote) == entry)
        m_byRemote.remove(entry->remote);
    if (m_byLocal.value(entry->local) == entry)
        m_byLocal.remove(entry->local);
}

// Without a context or database this is false, the same as a failed write.
bool SharedFolderRegistry::store(const SharedFolder &share) const
{
    return m_context && m_context->database && m_context->database->updateShare(share);
}

bool SharedFolderRegistry::isRegistered(const QString &path) const
{
    return m_byRemote.contains(path) || m_byLocal.contains(path);
}

// Both paths are checked against both path indexes, so a path leads to one share whichever side it
// is looked up on. This only fills memory, which is why load() can pass stored rows through it.
bool SharedFolderRegistry::insert(const SharedFolder &share)
{
    if (!share.isValid() || m_byId.contains(share.shareId()) || isRegistered(share.localPath())
        || isRegistered(share.remotePath()))
        return false;
    file(new Entry { share, QString(), QString(), QString() });
    return true;
}

// Tries the id, then the local path, then the remote path, so a record with an outdated field
// still finds its entry. The database row is not touched.
bool SharedFolderRegistry::remove(const SharedFolder &share)
{
    Entry *entry = m_byId.value(share.shareId());
    if (!entry)
        entry = m_byLocal.value(share.localPath());
    if (!entry)
        entry = m_byRemote.value(share.remotePath());
    if (!entry) {
        qDebug() << "Cannot remove shared folder."
                 << "ID" << m_byId.contains(share.shareId()) << "LOC" << isRegistered(share.localPath())
                 << "REM" << isRegistered(share.remotePath());
        qDebug() << "CURRENT" << share.toString();
        for (const QString &path : m_byLocal.keys())
            qDebug() << "Existing" << path;
        return false;
    }
    unfile(entry);
    delete entry;
    return true;
}

// oldLocal must be the exact registered local path, not a folder below it. The id stays; both
// paths change together.
SharedFolder SharedFolderRegistry::move(const QString &oldLocal, const QString &newLocal)
{
    Entry *entry = m_byLocal.value(oldLocal);
    if (!entry) {
        qDebug() << "Cannot move folder. Local path is not registered as shared  " << oldLocal << newLocal;
        return SharedFolder();
    }
    const QString newRemote = m_context ? m_context->remotePathFor(newLocal) : QString();
    if (newRemote.isEmpty()) {
        qDebug() << "Cannot move folder outside the sync root" << oldLocal << newLocal;
        return SharedFolder();
    }
    SharedFolder moved = entry->share;
    moved.setPaths(newLocal, newRemote);
    if (!store(moved)) {
        // The stored row still names the old place; so does the registry.
        qDebug() << "Error updating local file state... " << moved.toString();
        return SharedFolder();
    }
    // The entry still remembers its old keys here; file() overwrites them, so unfiling has to come
    // first.
    unfile(entry);
    entry->share = moved;
    file(entry);
    return moved;
}

// The remote path decides which entry is meant, so a share whose remote path changed is not
// recognised as the old one here.
bool SharedFolderRegistry::update(const SharedFolder &share)
{
    Entry *entry = m_byRemote.value(share.remotePath());
    if (!entry) {
        log.trace(QStringLiteral("No folder for update %1. Adding it instead").arg(share.remotePath()));
        return insert(share);
    }
    if (!entry->share.differs(share))
        return true;
    // Another share already filed under the new id or local path keeps its keys.
    Entry *byId = m_byId.value(share.shareId());
    Entry *byLocal = m_byLocal.value(share.localPath());
    // Refused before anything is changed, so both shares stay as they were.
    if ((byId && byId != entry) || (byLocal && byLocal != entry))
        return false;
    unfile(entry);
    entry->share.update(share);
    file(entry);
    // The registry has the new values by now; false here says that the database did not take them.
    return store(entry->share);
}

SharedFolder SharedFolderRegistry::find(const QString &path) const
{
    if (const Entry *entry = m_byRemote.value(path))
        return entry->share;
    if (const Entry *entry = m_byLocal.value(path))
        return entry->share;
    return SharedFolder();
}

SharedFolder SharedFolderRegistry::byId(const QString &shareId) const
{
    const Entry *entry = m_byId.value(shareId);
    return entry ? entry->share : SharedFolder();
}

SharedFolderSet SharedFolderRegistry::shares() const
{
    SharedFolderSet set;
    for (const Entry *entry : m_byRemote)
        set.insert(entry->share);
    return set;
}

// Adds to what is already registered; a row whose id or path is taken is passed over by insert().
void SharedFolderRegistry::load()
{
    if (!m_context || !m_context->database)
        return;
    for (const SharedFolder &share : m_context->database->getShares()) {
        insert(share);
        log.trace(QStringLiteral("Loaded existing share %1").arg(share.remotePath()));
    }
}

// A remote path that isn't registered counts as different.
bool SharedFolderRegistry::differsFromRegistered(const SharedFolder &share) const
{
    const Entry *entry = m_byRemote.value(share.remotePath());
    return !entry || entry->share.differs(share);
}

// QHash keeps no order. With "/s/a" and "/s/a/b" both registered, a path below "/s/a/b" may get
// either one, so don't rely on the innermost.
QString SharedFolderRegistry::shareContaining(const QString &path) const
{
    for (auto it = m_byLocal.constBegin(); it != m_byLocal.constEnd(); ++it) {
        if (isSubPath(it.key(), path))
            return it.key();
    }
    return QString();
}

} // namespace HSync

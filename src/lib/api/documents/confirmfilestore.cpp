/*
 * Keeps a list of entries that can be looked up by path or by checksum, first in two hash indexes
 * and, after a successful spill, in a temporary database. add() counts each entry and decides
 * where it goes, and writePending() flushes the pending ones as a batch. A lookup in database mode
 * asks the database first, then the entries of failed batches, then those still pending.
 */
#include "confirmfilestore.h"

#include "confirmfiledatabase.h"
#include "filesystem.h"

#include <QDebug>

namespace Hftp {

namespace {

constexpr std::size_t kBatch = 100;

} // namespace

ConfirmfileStore::ConfirmfileStore(const QString &databasePath, SpillPredicate spill)
    : m_databasePath(databasePath)
    , m_spill(std::move(spill))
{
}

ConfirmfileStore::~ConfirmfileStore()
{
    if (!m_database)
        return;
    // Path and open state are read first because the object is gone by the time the file is
    // deleted. A database that never opened leaves nothing to delete.
    const QString file = m_database->path();
    const bool created = m_database->is_open();
    m_database->release();
    m_database.reset();
    if (created && !deletePath(file, true))
        qDebug() << "ConfirmfileStore: unable to delete" << file;
}

QString ConfirmfileStore::databaseFile() const
{
    return m_inDatabase ? m_database->path() : QString();
}

void ConfirmfileStore::writePending()
{
    if (!m_database->add(m_pending)) {
        m_writeFailed = true;
        // Which rows made it is unknown; the lookups search these as well.
        m_unwritten.insert(m_unwritten.end(), m_pending.begin(), m_pending.end());
    }
    // Cleared after a failure too: the entries are then in m_unwritten, and the next batch must
    // not write them again.
    m_pending.clear();
}

void ConfirmfileStore::add(const Entry &entry)
{
    if (!entry)
        return;
    ++m_count;
    // The count already includes the new entry. Once a spill has succeeded or failed, the
    // predicate is not asked again.
    if (!m_inDatabase && !m_openFailed && m_spill && m_spill(m_count)) {
        m_database = std::make_shared<ConfirmfileDatabase>(m_databasePath);
        if (m_database->open()) {
            m_inDatabase = true;
            // Until now m_pending has kept every entry, so this first write moves the whole list:
            // a spill at count 500 writes 500 entries.
            m_pending.push_back(entry);
            writePending();
            m_byPath.clear();
            m_byChecksum.clear();
            return;
        }
        // Trying again for every entry would only repeat the failure.
        m_openFailed = true;
        m_database.reset();
    }
    if (m_inDatabase) {
        m_pending.push_back(entry);
        // The test is "greater than", so a batch goes out with its 101st entry.
        if (m_pending.size() > kBatch)
            writePending();
        return;
    }
    const QByteArray checksumKey = entry->checksum.toUtf8();
    // QHash::insert would replace an earlier entry, and the first one has to win.
    if (!m_byChecksum.contains(checksumKey))
        m_byChecksum.insert(checksumKey, entry);
    const QByteArray pathKey = entry->path.toUtf8();
    if (!m_byPath.contains(pathKey))
        m_byPath.insert(pathKey, entry);
    m_pending.push_back(entry);
}

ConfirmfileStore::Entry ConfirmfileStore::find(bool byPath, const QString &value) const
{
    if (!m_inDatabase) {
        const auto &table = byPath ? m_byPath : m_byChecksum;
        return table.value(value.toUtf8());
    }
    const auto matches = [&](const Entry &e) { return (byPath ? e->path : e->checksum) == value; };
    if (Entry found = m_database->find(
            byPath ? ConfirmfileDatabase::Column::Path : ConfirmfileDatabase::Column::Checksum, value))
        return found;
    // Nothing flushes the last, partly filled batch, so up to 100 entries may be found only here.
    for (const auto *list : { &m_unwritten, &m_pending }) {
        for (const Entry &e : *list) {
            if (matches(e))
                return e;
        }
    }
    return nullptr;
}

ConfirmfileStore::Entry ConfirmfileStore::findByPath(const QString &path) const
{
    return find(true, path);
}

ConfirmfileStore::Entry ConfirmfileStore::findByChecksum(const QString &checksum) const
{
    return find(false, checksum);
}

} // namespace Hftp

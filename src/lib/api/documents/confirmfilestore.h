#pragma once

#include "confirmfile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace Hftp {

class ConfirmfileDatabase;

// The confirmation list of one backup folder. Entries stay in memory with a
// by-path and a by-checksum index while the spill predicate allows it; once
// it answers true the store moves to a temporary database and writes the
// entries there in batches of about a hundred. findByPath/findByChecksum see
// every entry in either mode. Filled on one thread, then read on another.
//
//   in memory --predicate true, database opens--> in database --destroy--> released
//       |  predicate true, database fails to open: in memory for good  (file deleted)
class ConfirmfileStore
{
public:
    using SpillPredicate = std::function<bool(int count)>;
    using Entry = std::shared_ptr<ConfirmFile>;

    // An empty predicate never spills.
    ConfirmfileStore(const QString &databasePath, SpillPredicate spill);
    ~ConfirmfileStore();
    ConfirmfileStore(const ConfirmfileStore &) = delete;
    ConfirmfileStore &operator=(const ConfirmfileStore &) = delete;

    void add(const Entry &entry);

    int count() const { return m_count; }
    // Entries not (yet) written to the database, in list order.
    const std::vector<Entry> &pending() const { return m_pending; }
    // The in-memory indexes (UTF-8 keys; the first entry of a key wins); empty once spilled.
    const QHash<QByteArray, Entry> &byPath() const { return m_byPath; }
    const QHash<QByteArray, Entry> &byChecksum() const { return m_byChecksum; }
    bool inDatabase() const { return m_inDatabase; }
    bool writeFailed() const { return m_writeFailed; }
    // The database file actually used; empty while in memory.
    QString databaseFile() const;

    // The first entry of that path or checksum, wherever it is kept; null when none.
    Entry findByPath(const QString &path) const;
    Entry findByChecksum(const QString &checksum) const;

private:
    Entry find(bool byPath, const QString &value) const;
    void writePending();

    int m_count = 0;
    std::vector<Entry> m_pending;
    QHash<QByteArray, Entry> m_byPath;
    QHash<QByteArray, Entry> m_byChecksum;
    std::shared_ptr<ConfirmfileDatabase> m_database;
    bool m_inDatabase = false;
    QString m_databasePath;
    SpillPredicate m_spill;
    bool m_writeFailed = false;
    bool m_openFailed = false;
    // Entries a failed batch could not store: kept so that no lookup loses them.
    std::vector<Entry> m_unwritten;
};

} // namespace Hftp

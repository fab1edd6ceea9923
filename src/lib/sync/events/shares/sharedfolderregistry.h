#pragma once

#include "db/sharedfolder.h"
#include "ownedlist.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace HSync {

struct hsynccontext;

// The session's shares, found by share id, remote path and local path. Each
// record remembers the keys it was filed under, so a record is always taken
// out of every index it is in, whatever its fields hold by then, and a change
// of its paths refiles it.
class SharedFolderRegistry
{
public:
    explicit SharedFolderRegistry(std::shared_ptr<hsynccontext> context);
    SharedFolderRegistry(const SharedFolderRegistry &) = delete;
    SharedFolderRegistry &operator=(const SharedFolderRegistry &) = delete;

    // Refused when the id or either path is taken already.
    bool insert(const SharedFolder &share);
    bool remove(const SharedFolder &share);
    // Moves the share at oldLocal to newLocal (its remote path follows) and
    // stores it; the moved record, or an invalid one.
    SharedFolder move(const QString &oldLocal, const QString &newLocal);
    // New values for the share of the same remote path (added when there is
    // none), stored in the database when they differ.
    bool update(const SharedFolder &share);
    // By remote path, else by local path; an invalid record when neither.
    SharedFolder find(const QString &path) const;
    SharedFolder byId(const QString &shareId) const;
    SharedFolderSet shares() const;
    void load();
    void clear();
    bool differsFromRegistered(const SharedFolder &share) const;
    bool isRegistered(const QString &path) const;
    bool hasId(const QString &shareId) const { return m_byId.contains(shareId); }
    // The first registered local path that holds the path, else null.
    QString shareContaining(const QString &path) const;
    QStringList localPaths() const { return m_byLocal.keys(); }
    QStringList remotePaths() const { return m_byRemote.keys(); }
    bool isEmpty() const { return m_byId.isEmpty(); }

private:
    struct Entry
    {
        SharedFolder share;
        QString id;
        QString remote;
        QString local;
    };

    void file(Entry *entry);
    void unfile(Entry *entry);
    bool store(const SharedFolder &share) const;

    std::shared_ptr<hsynccontext> m_context;
    OwnedList<Entry> m_entries;
    QHash<QString, Entry *> m_byId;
    QHash<QString, Entry *> m_byRemote;
    QHash<QString, Entry *> m_byLocal;
};

} // namespace HSync

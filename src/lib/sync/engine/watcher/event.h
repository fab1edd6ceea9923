#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

// One file-system event of a watched tree, as the whole sync engine passes it
// on: by value in the watcher's signals, as std::shared_ptr<Event> elsewhere.
struct Event
{
    enum Type : qint32 {
        Added = 1,
        Updated = 2,
        Deleted = 4,
        Moved = 8,
        // A change the watcher cannot tell apart; for the root: changes were
        // lost and the whole tree must be looked at again.
        FolderChanged = 22,
        MightHaveMoved = 50,
        FolderNeedsAttention = 100,
    };

    bool is_dir = false;
    qint32 watch_id = -1;
    qint32 type = 0;
    QString path; // absolute, "/"-separated
    QString new_path; // destination of a move, else empty
    qint32 passes = 0;

    QString toString() const;

    // "Event" and "std::shared_ptr<Event>"; harmless to repeat.
    static void registerMetaTypes();
};

// An event made by the engine itself (watch id -1); new_path is kept for moves only.
std::shared_ptr<Event> make_event(
    qint32 type, const QString &path, bool is_dir, const QString &new_path = QString());

Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(std::shared_ptr<Event>)

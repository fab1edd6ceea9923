#pragma once

#include "watcher/event.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace transforms {
class index;
}

namespace HSync {

// First stage of the local event chain. Names the service cannot take get a
// fixed name here; events that belong to a pending transform are held back,
// and replacement events (Added under the fixed name, Deleted for the old one,
// FolderNeedsAttention once a deferred transform has settled) are released.
//
//   event --process--> held (maybe releasing replacements) | passed on
//   deferred transform settles (any thread) --> FolderNeedsAttention pending
//   takeReleased --> released + pending, each handed over once
class TransformInterceptor
{
public:
    using RenameCallback = std::function<void(const QString &oldPath, const QString &newPath)>;

    explicit TransformInterceptor(std::shared_ptr<transforms::index> registry = {});
    ~TransformInterceptor();

    // True when the event is held back.
    bool process(const Event &e);
    QList<std::shared_ptr<Event>> takeReleased();
    void setRenameCallback(RenameCallback callback);
    // Completion of a deferred transform; safe from any thread.
    void asyncResolve(const QString &path);

private:
    enum Kind { Other = 0, Move = 1, Change = 2, Delete = 3 };
    static Kind kindOf(const Event &e);
    bool processMove(const Event &e);
    bool processOther(const Event &e, Kind kind);
    // Gives the item its fixed name now, or registers the transform to be
    // done later; true when it was done now.
    bool transformPath(const Event &e, const QString &path, bool reportRenames);
    void releaseAdded(const Event &e, const QString &path);
    void releaseDeleted(const Event &e);

    // Deferred transforms settle in the registry's thread, perhaps after the
    // interceptor is gone: they hold this part only, and weakly.
    struct Pending
    {
        QMutex mutex;
        QList<std::shared_ptr<Event>> events;
    };
    static void addAttention(Pending &pending, const QString &path);

    std::shared_ptr<transforms::index> m_registry;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
    QList<std::shared_ptr<Event>> m_released;
    RenameCallback m_onRename;
};

} // namespace HSync

#pragma once

#include "watcher/event.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

namespace HSync {

class QuietGate;

// Holds the local events of new and changed files until the file stands
// still (QuietGate), outside the sync queue: a file still being written
// makes no upload yet, and the service's changes go on meanwhile. A later
// new or changed event of a held file is absorbed (the gate watches the
// file itself); any other event of a held path, or of a folder above it,
// first lets the held one go, so the order of a path's events stays.
//
//   (none) --take, not quiet--> held --stands still / never quiet--> released
//                                  +--another event of its path--> released first
//
// Lives on the sync thread; release is called from take, releaseAt and the
// gate's signals.
class QuietHold : public QObject
{
    Q_OBJECT

public:
    using Release = std::function<void(const std::shared_ptr<Event> &)>;

    explicit QuietHold(Release release, QObject *parent = nullptr);
    ~QuietHold() override;

    // True when the event is held (or absorbed) and the caller drops it now.
    bool take(const std::shared_ptr<Event> &event);
    // Lets the held event of path go now, or of every path below it for a folder.
    void releaseAt(const QString &path, bool folder);
    int held() const { return m_held.size(); }

private:
    void release(const QString &path);

    Release m_release;
    QuietGate *m_gate;
    QHash<QString, std::shared_ptr<Event>> m_held;
    QStringList m_order; // held paths, oldest first
    QSet<QString> m_passing; // released now: not held again
};

} // namespace HSync

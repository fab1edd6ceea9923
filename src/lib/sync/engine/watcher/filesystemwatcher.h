#pragma once

#include "error.h"
#include "watcher/event.h"
#include "watcher/watch.h"

#include <QHash>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <utility>

class FilesystemWatcherPrivate;

// Reports changes below one or more roots as Events on each root's Watch.
// Lives in its owner's thread; the platform part runs in a thread of the
// watcher's own, from construction to destruction.
//
//   add: requested --platform part answers--> watching (events on the Watch)
//                  \--set-up failed--> null watch and the Error
//   watching --remove--> removed (events still queued are dropped)
class FilesystemWatcher : public QObject
{
    Q_OBJECT

public:
    using PlatformFactory = std::function<std::unique_ptr<FilesystemWatcherPrivate>()>;

    // The factory is for tests; by default the system's watcher is used.
    explicit FilesystemWatcher(QObject *parent = nullptr, PlatformFactory platform = {});
    ~FilesystemWatcher() override;

    // Mode 1 reports every change below the root; any other only changes of
    // the root itself. Errors: AlreadyExists for a watched root, or the
    // platform part's reason.
    std::pair<Watch *, Error> add(const QString &root, qint32 mode = 1);
    // DoesNotExist when the root is not watched.
    Error remove(const QString &root);

    // How long add waits for the platform part.
    static constexpr int ReadyTimeoutMs = 10000;

private slots:
    void rescan(int id);
    void added(int id, bool is_dir, QString path);
    void updated(int id, bool is_dir, QString path);
    void deleted(int id, bool is_dir, QString path);
    void moved(int id, bool is_dir, QString from, QString to);
    void changed(int id, QString path);
    void lost(int id, QString path);

private:
    static QString rootOf(const QString &path);
    Watch *watchFor(int id) const;
    void deliver(int id, qint32 type, bool is_dir, const QString &path, const QString &new_path = QString());

    FilesystemWatcherPrivate *m_platform = nullptr;
    QThread m_thread;
    qint32 m_nextId = 1;
    QHash<qint32, QString> m_paths; // by watch id
    QHash<QString, Watch *> m_watches; // by root path, compared exactly
};

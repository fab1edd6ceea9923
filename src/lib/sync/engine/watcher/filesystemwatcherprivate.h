#pragma once

#include <QObject>
#include <QString>

class Watch;

// The platform part of a file-system watcher: lives in the watcher's own
// thread, sets watches up and turns the system's change records into raw
// signals, which the front end makes events of.
class FilesystemWatcherPrivate : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void rescan(int watch_id);
    void added(int watch_id, bool is_dir, QString path);
    void updated(int watch_id, bool is_dir, QString path);
    void deleted(int watch_id, bool is_dir, QString path);
    void moved(int watch_id, bool is_dir, QString from, QString to);
    void changed(int watch_id, QString path);
    // The root itself was deleted, moved away or its drive unmounted.
    void lost(int watch_id, QString path);

public slots:
    // Sets the watch's error on failure and wakes its waiting caller last.
    void add(Watch *w) { addWatch(w); }
    // Stops the watch and deletes it.
    void remove(Watch *w) { removeWatch(w); }
    void loop() { poll(); }

protected:
    virtual void addWatch(Watch *w) = 0;
    virtual void removeWatch(Watch *w) = 0;
    virtual void poll() { }
};

#pragma once

#include "error.h"
#include "watcher/event.h"

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

// One watched root. The front end makes it; the caller of add waits on it
// while the watcher thread sets the watch up.
class Watch : public QObject
{
    Q_OBJECT

public:
    Watch(qint32 id, const QString &path, qint32 mode, QObject *parent = nullptr);

    qint32 id() const { return m_id; }
    QString path() const { return m_path; }
    qint32 mode() const { return m_mode; }
    Error error() const;
    void setError(const Error &error);

    // false when the watcher thread did not answer in time. A wake that came
    // before the wait is not lost.
    bool waitReady(int timeoutMs = 10000);
    void wakeReady();

signals:
    void changed(Event e);
    // The root went away (deleted, moved, its drive unmounted). Whatever is
    // watched at its path afterwards may be another folder.
    void lost();

private:
    const qint32 m_id;
    const QString m_path;
    const qint32 m_mode;
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    bool m_isReady = false;
    Error m_error;
};

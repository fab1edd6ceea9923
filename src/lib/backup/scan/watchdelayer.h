#pragma once

#include "folderwatcher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>

// Holds file-system events until they are some seconds old, so that a file
// being written is scanned once it has settled. Events leave in arrival order.
class WatchDelayer : public QObject
{
    Q_OBJECT
public:
    WatchDelayer(int delayMs, int checkMs, QObject *parent = nullptr);

    void add(const platform::WatchEvent &event);
    int pending() const { return int(m_events.size()); }

signals:
    void changed(const platform::WatchEvent &event);

private:
    void release();

    struct Held
    {
        qint64 arrived;
        platform::WatchEvent event;
    };

    int m_delayMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::deque<Held> m_events;
};

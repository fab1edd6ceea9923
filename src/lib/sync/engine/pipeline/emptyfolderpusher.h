#pragma once

#include "pipeline/abstractfilteredevent.h"

#include <QSet>

// Takes over a folder that shows up with content: for a second it swallows
// every event below it, then announces the folder and everything in it.
// What is moved into the folder meanwhile keeps its move: the folder is
// announced before the first such move, and the moved entries (and what
// happens to them afterwards) are left to their own events.
class empty_folder_pusher : public AbstractFilteredEvent
{
public:
    static constexpr qint64 WaitMs = 1000;

    // early receives the folder's announcement when a move into it comes
    // before the second is up.
    empty_folder_pusher(const QString &folder, qint64 nowMs, Sink early = {});

    bool wants(const std::shared_ptr<Event> &event) const override;
    bool absorb(const std::shared_ptr<Event> &event) override;
    int process(qint64 nowMs, const Sink &output, const Sink &input) override;
    QString name() const override { return QStringLiteral("empty_folder_pusher"); }
    QString anchor() const override { return folder; }

    const QString folder;
    const qint64 deadline_ms;

private:
    bool isMoveInto(const Event &event) const;
    bool isMovedIn(const QString &path) const;
    static QString keyOf(const QString &path);

    Sink m_early;
    bool m_announced = false;
    QSet<QString> m_movedIn; // destinations, by keyOf
};

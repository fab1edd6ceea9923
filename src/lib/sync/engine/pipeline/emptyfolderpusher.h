#pragma once

#include "pipeline/abstractfilteredevent.h"

// Takes over a folder that shows up with content: for a second it swallows
// every event below it, then announces the folder and everything in it.
class empty_folder_pusher : public AbstractFilteredEvent
{
public:
    static constexpr qint64 WaitMs = 1000;

    empty_folder_pusher(const QString &folder, qint64 nowMs);

    bool wants(const std::shared_ptr<Event> &event) const override;
    bool absorb(const std::shared_ptr<Event> &event) override;
    int process(qint64 nowMs, const Sink &output, const Sink &input) override;
    QString name() const override { return QStringLiteral("empty_folder_pusher"); }
    QString anchor() const override { return folder; }

    const QString folder;
    const qint64 deadline_ms;
};

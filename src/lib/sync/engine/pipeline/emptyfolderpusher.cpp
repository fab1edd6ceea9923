#include "pipeline/emptyfolderpusher.h"

#include "pipeline/treewalk.h"
#include "textutils.h"

empty_folder_pusher::empty_folder_pusher(const QString &folder, qint64 nowMs)
    : folder(folder)
    , deadline_ms(nowMs + WaitMs)
{
}

bool empty_folder_pusher::wants(const std::shared_ptr<Event> &event) const
{
    return isSubPath(folder, event->path);
}

bool empty_folder_pusher::absorb(const std::shared_ptr<Event> &event)
{
    return wants(event);
}

int empty_folder_pusher::process(qint64 nowMs, const Sink &output, const Sink &)
{
    if (nowMs < deadline_ms)
        return Pending;
    output(announcement(folder, true));
    visitTree(folder, [&output](const QFileInfo &entry) {
        if (entry.isDir() || entry.isFile())
            output(announcement(entry.absoluteFilePath(), entry.isDir()));
        return true;
    });
    return Finished;
}

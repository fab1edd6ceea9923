#include "pipeline/emptyfolderpusher.h"

#include "pathcase.h"
#include "pipeline/treewalk.h"
#include "textutils.h"

empty_folder_pusher::empty_folder_pusher(const QString &folder, qint64 nowMs, Sink early)
    : folder(folder)
    , deadline_ms(nowMs + WaitMs)
    , m_early(std::move(early))
{
}

bool empty_folder_pusher::isMoveInto(const Event &event) const
{
    return event.type == Event::Moved && isSubPath(folder, event.new_path) && !isSubPath(folder, event.path);
}

bool empty_folder_pusher::isMovedIn(const QString &path) const
{
    for (const QString &moved : m_movedIn) {
        if (path.compare(moved, platform::pathCaseSensitivity()) == 0 || isSubPath(moved, path))
            return true;
    }
    return false;
}

bool empty_folder_pusher::wants(const std::shared_ptr<Event> &event) const
{
    if (isMoveInto(*event))
        return true;
    return isSubPath(folder, event->path) && !isMovedIn(event->path);
}

bool empty_folder_pusher::absorb(const std::shared_ptr<Event> &event)
{
    if (!wants(event))
        return false;
    if (!isMoveInto(*event))
        return true;
    // The move goes on: the folder it lands in must be known first.
    m_movedIn.append(event->new_path);
    if (!m_announced && m_early) {
        m_announced = true;
        m_early(announcement(folder, true));
    }
    return false;
}

int empty_folder_pusher::process(qint64 nowMs, const Sink &output, const Sink &)
{
    if (nowMs < deadline_ms)
        return Pending;
    if (!m_announced)
        output(announcement(folder, true));
    m_announced = true;
    visitTree(folder, [this, &output](const QFileInfo &entry) {
        if ((entry.isDir() || entry.isFile()) && !isMovedIn(entry.absoluteFilePath()))
            output(announcement(entry.absoluteFilePath(), entry.isDir()));
        return true;
    });
    return Finished;
}

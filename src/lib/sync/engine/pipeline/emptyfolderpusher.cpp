/*
 * Turns a folder that arrived with content into a batch of Added events read from disk. Until the
 * deadline absorb consumes what happens below the folder, but lets moves into it through and
 * records their destinations in m_movedIn. process then walks the tree and skips those
 * destinations. Both share m_announced, so the folder itself is announced once, whichever comes
 * first.
 */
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
    // A move within the folder is not a move into it: it is swallowed, and the later walk finds
    // the entry at its new place.
    return event.type == Event::Moved && isSubPath(folder, event.new_path) && !isSubPath(folder, event.path);
}

QString empty_folder_pusher::keyOf(const QString &path)
{
    // Lower case where paths ignore case, so another spelling of a moved entry still matches.
    return platform::pathCaseSensitivity() == Qt::CaseSensitive ? path : path.toLower();
}

bool empty_folder_pusher::isMovedIn(const QString &path) const
{
    // The path or one of its folders below ours: a look-up per level, however
    // many entries were moved in.
    if (m_movedIn.isEmpty())
        return false;
    QString current = keyOf(path);
    // With folder /s/new, the path /s/new/a/b.txt is looked up as itself, then as /s/new/a; /s/new
    // is no longer than the folder and ends the loop.
    while (current.size() > folder.size()) {
        if (m_movedIn.contains(current))
            return true;
        const int cut = current.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0)
            break;
        current.truncate(cut);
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
    m_movedIn.insert(keyOf(event->new_path));
    if (!m_announced && m_early) {
        m_announced = true;
        m_early(announcement(folder, true));
    }
    return false;
}

int empty_folder_pusher::process(qint64 nowMs, const Sink &output, const Sink &)
{
    // Made at 5000, the filter is still pending at 5999 and does its work at 6000.
    if (nowMs < deadline_ms)
        return Pending;
    if (!m_announced)
        output(announcement(folder, true));
    m_announced = true;
    visitTree(folder, [this, &output](const QFileInfo &entry) {
        // Entries that are neither folder nor regular file, such as broken links, are not
        // announced.
        if ((entry.isDir() || entry.isFile()) && !isMovedIn(entry.absoluteFilePath()))
            output(announcement(entry.absoluteFilePath(), entry.isDir()));
        return true;
    });
    return Finished;
}

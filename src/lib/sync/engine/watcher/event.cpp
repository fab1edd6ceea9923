/*
 * Makes events, renders them as text and registers their types with Qt's meta-type system.
 */
#include "watcher/event.h"

QString Event::toString() const
{
    const QString kind = is_dir ? QStringLiteral("dir") : QStringLiteral("file");
    switch (type) {
    case Added:
        // Both values go in with one arg call, so a "%2" inside the path is not replaced: a file
        // "/s/a%2.txt" gives "Added file [/s/a%2.txt]". Chained calls would alter such a path.
        return QStringLiteral("Added %2 [%1]").arg(path, kind);
    case Updated:
        return QStringLiteral("Updated %2 [%1]").arg(path, kind);
    case Deleted:
        return QStringLiteral("Deleted %2 [%1]").arg(path, kind);
    case Moved:
        return QStringLiteral("Moved ") + kind + QStringLiteral(" [") + path + QStringLiteral("] to [")
            + new_path + QLatin1Char(']');
    case FolderChanged:
        return QStringLiteral("Folder changed [%1]").arg(path);
    case MightHaveMoved:
        return QStringLiteral("Might Have Moved") + kind + QStringLiteral(" [") + path
            + QStringLiteral("] to [") + new_path + QLatin1Char(']');
    case FolderNeedsAttention:
        return QStringLiteral("Folder Needs attention [") + path + QLatin1Char(']');
    // type is a plain qint32, so values outside the enum can get here, such as the initial 0.
    default:
        return QStringLiteral("Invalid event");
    }
}

void Event::registerMetaTypes()
{
    // Queued signals look argument types up by name, so these strings must match the spelling used
    // in the signal declarations.
    qRegisterMetaType<Event>("Event");
    qRegisterMetaType<std::shared_ptr<Event>>("std::shared_ptr<Event>");
}

std::shared_ptr<Event> make_event(qint32 type, const QString &path, bool is_dir, const QString &new_path)
{
    auto event = std::make_shared<Event>();
    event->is_dir = is_dir;
    event->watch_id = -1;
    event->type = type;
    event->path = path;
    if (type == Event::Moved)
        event->new_path = new_path;
    event->passes = 0;
    return event;
}

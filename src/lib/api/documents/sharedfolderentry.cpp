/*
 * Reads one shared folder from XML and works out its place on the local disk. The path attribute
 * is mapped onto the user's sync root, cut below that root and checked for dot segments before it
 * is joined to the local root. Reading then goes on to the end tag for members and the operation,
 * whose type and text show whether a delete succeeded.
 */
#include "sharedfolderentry.h"

#include "syncroot.h"

#include <QDebug>

namespace Hftp {

namespace {

// Whether a segment, split at "/" or "\\", is "." or "..". Walked in place: a
// share list asks this once per entry.
bool leavesRoot(const QStringRef &relative)
{
    int start = 0;
    // Runs one index past the end so that the last segment, which no separator closes, is tested
    // too: "a/.." gives "a" and "..", while "a..b" is a single segment and does not match.
    for (int i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative.at(i) != QLatin1Char('/') && relative.at(i) != QLatin1Char('\\'))
            continue;
        const QStringRef segment = relative.mid(start, i - start);
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return true;
        start = i + 1;
    }
    return false;
}

// What follows "/user/Harvo/Sync/" (section('/', 4) without splitting the
// whole path).
QStringRef belowSyncRoot(const QString &path)
{
    int at = -1;
    // Passes four slashes: in "/user/Harvo/Sync/docs/x" the fourth follows "Sync", which leaves
    // "docs/x".
    for (int slash = 0; slash < 4; ++slash) {
        at = path.indexOf(QLatin1Char('/'), at + 1);
        if (at < 0)
            return QStringRef();
    }
    // Points into path, which has to stay alive and unchanged while the result is in use.
    return path.midRef(at + 1);
}

} // namespace

void SharedFolderEntry::prependLocalRoot(const QString &root)
{
    // Adds the root on every call, so call it once per entry. Root "/home/u/" and "/docs" join to
    // "/home/u//docs", which the next step makes "/home/u/docs".
    localPath = root + localPath;
    localPath.replace(QLatin1String("//"), QLatin1String("/"), Qt::CaseSensitive);
}

SharedFolderEntry readSharedFolder(
    QXmlStreamReader &reader, const QString &localRoot, const QString &userName)
{
    SharedFolderEntry entry;
    // On any other token the attribute fields stay empty, but the loop further down still gathers
    // members and the operation.
    if (reader.isStartElement() && reader.name() == QLatin1String("sharedFolder")) {
        // One pass over the attributes: a share list has one such tag per entry.
        bool hasPath = false;
        // Const: a loop over the reader's own vector would detach and copy it.
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute &attribute : attributes) {
            const QStringRef name = attribute.qualifiedName();
            QString *field = name == QLatin1String("uuid") ? &entry.uuid
                : name == QLatin1String("status")          ? &entry.status
                : name == QLatin1String("title")           ? &entry.title
                : name == QLatin1String("owner")           ? &entry.owner
                : name == QLatin1String("path")            ? &entry.path
                                                           : nullptr;
            if (field)
                *field = attribute.value().toString();
            hasPath = hasPath || field == &entry.path;
        }
        if (hasPath) {
            // Has to come before the cut, as below refers to the mapped text. With localRoot
            // "/home/u" and "docs/x" below the root, localPath is "/home/u/docs/x"; an empty
            // localRoot gives "/docs/x", ready for prependLocalRoot().
            mapSyncRootToUser(entry.path, userName);
            const QStringRef below = belowSyncRoot(entry.path);
            if (leavesRoot(below))
                qWarning() << "Share path leaves the sync root, no local path for" << entry.uuid;
            else
                entry.localPath = localRoot + QLatin1Char('/') + below;
        }
    }
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.name() == QLatin1String("member")) {
                if (attributes.hasAttribute(QLatin1String("username")))
                    entry.members.append(attributes.value(QLatin1String("username")).toString());
            } else if (reader.name() == QLatin1String("operation")) {
                if (attributes.hasAttribute(QLatin1String("type")))
                    entry.operationType = attributes.value(QLatin1String("type")).toString();
                // The operation's text is taken from the one token right after its start.
                reader.readNext();
                entry.operationText = QString(reader.text().unicode(), reader.text().size());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("sharedFolder")) {
            // The reader stays on this end element, so a caller can go on to the next entry.
            break;
        }
    }
    return entry;
}

bool is_share_delete_success(const SharedFolderEntry &entry)
{
    // Without an operation element both texts are empty, which gives false.
    return entry.operationType.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0
        && entry.operationText.compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) == 0;
}

} // namespace Hftp

#include "listedfolder.h"

#include "listingdigest.h"
#include "mounts.h"
#include "scanworkerlog.h"

#include <QFileInfo>
#include <QSet>

namespace {

using scanworker::log;
using scanworker::nfc;

// The root of a file system: its trash and repair folders are never backed up.
QSet<QString> volumeFoldersOf(const QString &folderPath, const FolderListing &listing)
{
    if (listing.device == listing.parentDevice && folderPath != QLatin1String("/"))
        return {};
    const QStringList names = platform::volumeSystemFolderNames();
    return QSet<QString>(names.cbegin(), names.cend());
}

} // namespace

std::optional<ListedFolder> ListedFolder::read(
    const QString &folder, const FolderListing &listing, const Excluded &excluded, const Poll &poll)
{
    const QString folderPath = nfc(folder);
    const QSet<QString> volumeFolders = volumeFoldersOf(folderPath, listing);
    ListedFolder listed;
    ListingDigest digest;
    digest.addName(QFileInfo(folderPath).fileName());
    FolderEntries &entries = listed.entries;
    entries.reserve(int(listing.entries.size()));
    bool reordered = false;
    int counted = 0;
    const bool folderInFormC = folder == folderPath;
    const QString prefix = folderPath + QLatin1Char('/');
    for (const FolderListing::Entry &entry : listing.entries) {
        if (!poll(++counted))
            return std::nullopt;
        // '/' composes with nothing, so the name alone needs the form; an
        // ASCII name has it already.
        const QLatin1String ascii = entry.isAscii() ? listing.asciiName(entry) : QLatin1String();
        const QString name = entry.isAscii() ? QString() : nfc(entry.decoded);
        const bool renamed = !entry.isAscii() && name != entry.decoded;
        QString path;
        path.reserve(prefix.size() + (entry.isAscii() ? ascii.size() : name.size()));
        path += prefix;
        if (entry.isAscii())
            path += ascii;
        else
            path += name;
        if (entry.type == FolderListing::SymLink) {
            log().trace(QStringLiteral("Skipping [%1] %2").arg(QStringLiteral("symlink"), path));
            continue;
        }
        if (entry.type == FolderListing::Other) {
            // FIFOs, sockets and devices hold nothing to back up.
            log().trace(QStringLiteral("Skipping [%1] %2").arg(QStringLiteral("unknown file type"), path));
            continue;
        }
        FolderEntries::Entry *item
            = entries.add({ path, entry.type, entry.size, entry.created, entry.modified });
        if (!item) {
            log().warn(QStringLiteral("Two entries are named %1, keeping the first").arg(path));
            continue;
        }
        // Only the kept entry's name on disk goes with its path.
        if (!folderInFormC || renamed)
            listed.diskPaths.insert(item->path, folder + QLatin1Char('/') + listing.name(entry));
        reordered = reordered || renamed;
        item->excluded = excluded(item->path, prefix.size())
            || (entry.type == FolderListing::Folder && !volumeFolders.isEmpty()
                && volumeFolders.contains(listing.name(entry)));
        if (item->excluded) {
            log().debug(QStringLiteral("Excluding %1").arg(item->path));
            listed.anyExcluded = true;
            continue;
        }
        if (entry.isAscii())
            digest.addName(ascii);
        else
            digest.addName(entry.decoded);
        if (entry.type == FolderListing::Folder) {
            listed.subfolders.append(folder + QLatin1Char('/') + listing.name(entry));
        } else {
            digest.addUInt32(quint32(entry.created));
            digest.addUInt32(quint32(entry.modified));
            digest.addInt64(qint64(entry.size));
        }
    }
    // The listing is in the order of the names on disk; rows are added in
    // the order of their paths.
    if (reordered)
        entries.sortByPath();
    listed.digest = digest.result();
    return listed;
}

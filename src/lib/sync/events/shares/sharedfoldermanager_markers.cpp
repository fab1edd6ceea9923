/*
 * Writes, checks and clears the marker file and icon that show a folder as shared.
 * verifySharedFolderSettings() puts back whatever is missing, and updateSharedFolderFileState()
 * rewrites a marker that must already be there. Clearing is tried at once, and a folder that
 * resists goes to a retry list worked off by a timer until it succeeds or the quiet time has
 * passed.
 */
#include "shares/sharedfoldermanager.h"

#include "cache/hsyncfoldercache.h"
#include "filesystem.h"
#include "localcopy/folderdecoration.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "shares/sharedfoldermarkers.h"
#include "shellhelpers.h"

#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("SFM"));
} // namespace

// Fails only if the folder or its marker cannot be made. Trouble with hiding the marker or setting
// the icon is logged and still counts as success, since the marker alone identifies the share.
bool SharedFolderManager::verifySharedFolderSettings(const SharedFolder &share)
{
    const QString folder = share.localPath();
    if (!insideRoot(folder)) {
        log.error(QStringLiteral("Refusing share outside the sync folder %1").arg(share.toString()));
        return false;
    }
    // A folder missing on disk is made through the folder cache first, as the marker has to be
    // written inside it.
    if (!pathExists(folder)
        && (!m_context->folder_cache || m_context->folder_cache->createFolder(folder) <= 0)) {
        log.error(QStringLiteral("Shared folder does not exist and we were unable to add it to cache"));
        return false;
    }
    const QString marker = SharedFolder::markerPath(folder);
    if (pathExists(marker)) {
        // The marker is rewritten only when it differs, so repeated checks of an unchanged share
        // leave the file alone.
        const SharedFolder stored = SharedFolder::fromMarkerFile(folder);
        // An unreadable marker counts as differing and is written afresh.
        if (!stored.isValid() || stored.differs(share)) {
            log.debug(QStringLiteral("Updating dotfile for %1").arg(folder));
            if (!writeSharedFolderDotfile(folder, share))
                return false;
        }
    } else {
        if (!writeSharedFolderDotfile(folder, share)) {
            log.error(QStringLiteral("Unable to create dotfile"));
            return false;
        }
        log.trace(QStringLiteral("Added dotfile %1").arg(folder));
    }
    if (!isHidden(marker) && !setHiddenAttribute(marker))
        log.error(QStringLiteral("Failed to hide dotfile %1").arg(shellFolderPath(marker)));
    const QString icon = sharedFolderIconFile();
    if (platform::folderHasCustomIcon(shellFolderPath(folder)))
        log.trace(QStringLiteral("Shared folder icon is alreay set: %1").arg(folder));
    else if (setFolderIcon(folder, icon))
        log.trace(QStringLiteral("Set shared folder: %1").arg(folder));
    else
        log.error(QStringLiteral("Unable to set shared icon for %1").arg(folder));
    return true;
}

// Does not create a marker: a folder without one gives false.
bool SharedFolderManager::updateSharedFolderFileState(const SharedFolder &share)
{
    if (!hasSharedFolderDotfile(share.localPath())) {
        log.error(QStringLiteral("No such file for updateSharedFolderFileState"));
        return false;
    }
    return writeSharedFolderDotfile(share.localPath(), share);
}

void SharedFolderManager::clearSharedFolderMarkers(const QString &folder)
{
    // Nothing to clear without a marker, so an icon on its own is left as it is.
    if (!hasSharedFolderDotfile(folder))
        return;
    if (!clearDotfileAndIcon(folder))
        scheduleClearRetry(folder);
}

void SharedFolderManager::scheduleClearRetry(const QString &folder)
{
    log.warn(QStringLiteral("Unable to clear either dotfile or iconfile. Retrying %1").arg(folder));
    m_clearRetries.append({ folder, 0 });
    startIdle(m_clearMarkersTimer);
}

// Tries each waiting folder once per tick and puts those worth another try in a new list.
void SharedFolderManager::timeout_delayed_clear_dotfile()
{
    QList<ClearRetry> kept;
    while (!m_clearRetries.isEmpty()) {
        ClearRetry retry = m_clearRetries.takeFirst();
        if (clearDotfileAndIcon(retry.path))
            continue;
        ++retry.attempts;
        // Time decides, not the number of attempts, which is only logged. With 1000 ms of quiet
        // time, a folder that fails 400 ms after the last restartClock() is kept, and one that
        // fails after 1200 ms is given up. The clock is common to all entries.
        if (m_clock.elapsed() > m_delays.clearQuietMs) {
            log.warn(QStringLiteral("Abandoning attempt to clear folder after %1 attempts %2")
                         .arg(retry.attempts)
                         .arg(retry.path));
            continue;
        }
        kept.append(retry);
    }
    m_clearRetries = kept;
    if (m_clearRetries.isEmpty())
        m_clearMarkersTimer.stop();
}

} // namespace HSync

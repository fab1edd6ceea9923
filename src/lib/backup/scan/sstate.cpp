/*
 * Tracks files and folders in flight and holds their queued actions until the work is done. Adding
 * a file or folder links it upward through its ancestors in m_activeChildren; fileDone() and
 * clearFolder() undo those links from the bottom and move actions into the ready tables, which the
 * take methods empty. Register a folder before activating it, and activate before queueing an
 * action, since the queue methods refuse an inactive id. Parent 0 means no parent.
 */
#include "sstate.h"

#include "logger.h"
#include "scanmanagermessage.h"

#include <QList>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SState"));
    return logger;
}

void appendIds(QString &text, const QSet<int> &ids)
{
    for (int id : ids) {
        text += QLatin1Char(' ') + QString::number(id);
        if (text.size() % 40 == 0)
            text += QLatin1Char('\n');
    }
}

} // namespace

// An unknown folder is entered with parent 0, which ends an upward walk there. registerFolder()
// keeps an existing entry, so the real parent has to be registered first.
int SState::parentOf(int folder)
{
    auto it = m_parents.find(folder);
    if (it == m_parents.end())
        it = m_parents.insert(folder, 0);
    return it.value();
}

bool SState::registerFolder(int folder, int parent)
{
    if (m_parents.contains(folder))
        return false;
    m_parents.insert(folder, parent);
    return true;
}

// For file 9 in folder 5 under folder 2, m_activeFiles maps 9 to 5, m_folderFiles[5] gains 9 and
// m_activeChildren[2] gains 5. Folder 5 gets Persisted only if it has no action yet. Returns
// false, changing nothing, when the file is already active in that folder.
bool SState::addActiveFile(int file, int folder)
{
    auto files = m_folderFiles.find(folder);
    if (files != m_folderFiles.end() && files->contains(file))
        return false;
    m_activeFiles.insert(file, folder);
    if (!m_folderActions.contains(folder))
        m_folderActions.insert(folder, ScanManagerMessage::Persisted);
    m_folderFiles[folder].insert(file);
    activateParents(folder);
    return true;
}

bool SState::addActiveFolder(int folder)
{
    if (!m_parents.contains(folder))
        return false;
    m_activeFolders.insert(folder);
    activateParents(folder);
    return true;
}

void SState::activateParents(int folder)
{
    int child = folder;
    for (;;) {
        const int parent = parentOf(child);
        if (parent == 0)
            return;
        QSet<int> &children = m_activeChildren[parent];
        // A child already linked had its ancestors linked at the same time, so the walk can stop
        // here.
        if (children.contains(child))
            return;
        children.insert(child);
        // A queued removal of the parent must survive: replacing it would keep
        // the folder on the service.
        if (m_folderActions.value(parent, ScanManagerMessage::None) != ScanManagerMessage::Removed)
            m_folderActions.insert(parent, ScanManagerMessage::Persisted);
        child = parent;
    }
}

bool SState::queueFileAction(int file, int action)
{
    if (!isFileActive(file)) {
        log().trace(QStringLiteral("File is not active %1").arg(file));
        return false;
    }
    m_fileActions.insert(file, action);
    return true;
}

bool SState::queueFolderAction(int folder, int action)
{
    if (!isFolderActive(folder)) {
        log().trace(QStringLiteral("%1 has no queue to add action to").arg(folder));
        return false;
    }
    m_folderActions.insert(folder, action);
    return true;
}

// Releases the file's own action whether or not the work failed; a failure shows up later in the
// folder's action, by way of m_failedFiles.
bool SState::fileDone(int file, bool failed)
{
    auto active = m_activeFiles.find(file);
    if (active == m_activeFiles.end())
        return false;
    const int folder = active.value();
    auto action = m_fileActions.find(file);
    if (action != m_fileActions.end()) {
        m_readyFileActions.insert(file, action.value());
        m_fileActions.erase(action);
    }
    auto files = m_folderFiles.find(folder);
    if (files == m_folderFiles.end()) {
        m_activeFiles.erase(active);
        return false;
    }
    if (failed) {
        m_failedFiles[folder].insert(file);
    } else {
        auto failedSet = m_failedFiles.find(folder);
        // The emptied set has to go, because hasNoFailedFiles() tests only for the key.
        if (failedSet != m_failedFiles.end() && failedSet->remove(file) && failedSet->isEmpty())
            m_failedFiles.erase(failedSet);
    }
    m_activeFiles.erase(active);
    files->remove(file);
    if (!files->isEmpty())
        return true;
    // Erased before completeFolder(), which releases a folder's action only when m_folderFiles has
    // no entry for it.
    m_folderFiles.erase(files);
    completeFolder(folder);
    return true;
}

bool SState::clearFolder(int folder)
{
    if (!m_parents.contains(folder))
        return false;
    if (!m_activeFolders.contains(folder)) {
        log().trace(QStringLiteral("Folder was not active %1").arg(folder));
        return false;
    }
    // Unmarked first, since completeFolder() stops at a folder still active by itself.
    m_activeFolders.remove(folder);
    if (!m_activeChildren.contains(parentOf(folder)))
        return false;
    completeFolder(folder);
    return true;
}

// Climbs towards the root until a folder with active children, or one active by itself, stops it.
// If 5 is the last active child of 2 and nothing else is in flight, 5's action becomes ready, 5
// leaves m_activeChildren[2], and then 2 is completed the same way.
void SState::completeFolder(int folder)
{
    int current = folder;
    for (;;) {
        const int parent = parentOf(current);
        if (!m_activeChildren[current].isEmpty())
            return;
        if (m_activeFolders.contains(current))
            return;
        // Drops the empty set, which the lookup above may itself have created; isFolderActive()
        // tests for the key and would go on reporting the folder as active.
        m_activeChildren.remove(current);
        if (!m_folderFiles.contains(current)) {
            auto action = m_folderActions.find(current);
            if (action != m_folderActions.end()) {
                m_readyFolderActions.insert(current, action.value());
                m_folderActions.erase(action);
            }
        }
        auto siblings = m_activeChildren.find(parent);
        if (siblings == m_activeChildren.end())
            return;
        siblings->remove(current);
        current = parent;
    }
}

bool SState::isFileActive(int file) const
{
    return m_activeFiles.contains(file);
}

bool SState::isFolderActive(int folder) const
{
    return m_folderFiles.contains(folder) || m_activeChildren.contains(folder)
        || m_activeFolders.contains(folder);
}

bool SState::hasNoFailedFiles(int folder) const
{
    return !m_failedFiles.contains(folder);
}

QHash<int, int> SState::takeReadyFileActions()
{
    QHash<int, int> ready;
    ready.swap(m_readyFileActions);
    return ready;
}

// The failure test runs when the actions are taken and overrides whatever was queued, Removed
// included. Failures stay recorded, so a later action of the folder becomes PersistedError too,
// unless the file has since succeeded or clear() has run.
QHash<int, int> SState::takeReadyFolderActions()
{
    for (auto it = m_readyFolderActions.begin(); it != m_readyFolderActions.end(); ++it) {
        const auto failed = m_failedFiles.constFind(it.key());
        if (failed != m_failedFiles.cend() && !failed->isEmpty()) {
            log().trace(QStringLiteral("Changing action to error %1").arg(it.key()));
            it.value() = ScanManagerMessage::PersistedError;
        }
    }
    QHash<int, int> ready;
    ready.swap(m_readyFolderActions);
    return ready;
}

void SState::clear()
{
    m_failedFiles.clear();
    m_parents.clear();
    m_folderFiles.clear();
    m_folderActions.clear();
    m_readyFolderActions.clear();
}

QString SState::describe() const
{
    QString text = QStringLiteral("state");
    // Length of the bare prefix, 5; a final text of that length means the tables listed below were
    // empty.
    const int empty = text.size();
    if (!m_folderFiles.isEmpty()) {
        text += QStringLiteral("\nActive >> children\n");
        for (auto it = m_folderFiles.cbegin(); it != m_folderFiles.cend(); ++it) {
            text += QStringLiteral("  %1 >>").arg(it.key());
            appendIds(text, it.value());
            text += QLatin1Char('\n');
        }
    }
    if (!m_activeChildren.isEmpty()) {
        text += QStringLiteral("\nActive >> folders\n");
        for (auto it = m_activeChildren.cbegin(); it != m_activeChildren.cend(); ++it) {
            text += QStringLiteral("%1 >>").arg(it.key());
            appendIds(text, it.value());
            text += QLatin1Char('\n');
        }
    }
    if (!m_activeFolders.isEmpty()) {
        text += QStringLiteral("\nActive >> folder(alone)\n");
        for (int folder : m_activeFolders)
            text += QStringLiteral("%1, ").arg(folder);
    }
    return text.size() == empty ? QStringLiteral("all is quiet") : text;
}

/*
 * Tells the file manager's extension the state of paths and carries out its commands. A question
 * is answered at once where the folder list or the excludes settle it; otherwise it waits, under
 * its cleaned path, for the sync engine (asked by signal) or the scans (asked by message). Their
 * answers come back through path_queried and handleMessages and go out under the text originally
 * asked. Mountpoint messages keep the folders and excludes current, and onTick and onStop close
 * questions nobody answered with PathState::None.
 */
#include "shellmanager.h"

#include "folders/mountpointmessage.h"
#include "logger.h"
#include "message.h"
#include "scan/hexcluder.h"
#include "scan/scanmanagermessage.h"
#include "shellmanagermessage.h"
#include "shellmanagerworker.h"

#include <QDir>
#include <QFileInfo>

using shellext::net::PathState;

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SHM"));
    return logger;
}

} // namespace

ShellManager::ShellManager(const QString &deviceName, const QString &userName, QObject *parent)
    : AbstractManager(new ShellmanagerWorker, parent)
    , m_device(deviceName)
    , m_user(userName)
{
    // PathState travels in signals, and a queued connection can only carry a type that is
    // registered.
    shellext::net::registerPathStateMetaType();
}

ShellManager::~ShellManager() = default;

// Gives the one spelling used for lookups and as the key of waiting questions: "/a//b/../c/"
// becomes "/a/c". It works on the text alone, so links are not resolved. An empty result means the
// path is unusable, and callers have to test for it.
QString ShellManager::localPath(const QString &text)
{
    // The extension is another program: a relative path, or one with a NUL
    // that the file system would cut short, names nothing we know.
    if (text.isEmpty() || text.contains(QChar(0)) || !text.startsWith(QLatin1Char('/')))
        return QString();
    // "/a/../b" is "/b"; the scans keep their paths composed.
    return QDir::cleanPath(text).normalized(QString::NormalizationForm_C);
}

int ShellManager::mountpointIdForPath(const QString &path) const
{
    const QString clean = localPath(path);
    return clean.isEmpty() ? -1 : ::mountpointIdForPath(m_folders.ids(), clean);
}

void ShellManager::set_sync_mountpoint(QString path)
{
    // An unusable path empties the root; from then on only a folder of type SyncFolder counts as
    // synced.
    m_syncRoot = localPath(path);
    log().trace(QStringLiteral("Sync mountpoint %1").arg(m_syncRoot));
}

bool ShellManager::inSyncFolder(const QString &path, int id) const
{
    if (!m_syncRoot.isEmpty() && pathIsInside(path, m_syncRoot))
        return true;
    const Mountpoint *folder = m_folders.byId(id);
    return folder && folder->type == Mountpoint::SyncFolder;
}

bool ShellManager::isExcluded(int id, const QString &path) const
{
    // Patterns stored under -1 apply whichever folder is asked about; those stored under the id
    // apply to that folder alone.
    for (int key : { -1, id }) {
        const auto it = m_excludes.find(key);
        if (it != m_excludes.end() && it->second->isExcluded(path))
            return true;
    }
    return false;
}

void ShellManager::query(QString path)
{
    const QString clean = localPath(path);
    const int id = clean.isEmpty() ? -1 : ::mountpointIdForPath(m_folders.ids(), clean);
    // Tested before the id, because a path below the sync root may belong to no known folder and
    // would otherwise be answered None.
    if (!clean.isEmpty() && inSyncFolder(clean, id)) {
        // Only the first question for a path is passed on; later ones share its answer.
        if (wait(m_syncQuestions, clean, path))
            emit path_query(clean);
        return;
    }
    if (id == -1) {
        answer(path, PathState::None);
        return;
    }
    if (isExcluded(id, clean)) {
        answer(path, PathState::Excluded);
        return;
    }
    if (wait(m_backupQuestions, clean, path))
        publishShell(ShellCommandContent::PathQuery, 0, clean);
}

// Returns true when the path had no question open, which tells the caller to ask. Questions for
// "/a/b" and "/a/./b" share one entry that lists both texts, and each gets its own answer. The
// clock starts with the first question only, so asking again does not put off the deadline.
bool ShellManager::wait(QHash<QString, Pending> &pending, const QString &path, const QString &asked)
{
    auto it = pending.find(path);
    const bool first = it == pending.end();
    if (first) {
        it = pending.insert(path, Pending());
        it->since.start();
    }
    if (!it->asked.contains(asked))
        it->asked.append(asked);
    return first;
}

void ShellManager::answerPending(QHash<QString, Pending> &pending, const QString &path, PathState state)
{
    const auto it = pending.find(path);
    // An answer that comes after the deadline, or a second one, finds no entry and is dropped.
    if (it == pending.end())
        return;
    // The texts are copied and the entry erased before anything is emitted: a slot may call
    // query() again, which changes the hash and must open a new entry.
    const QStringList asked = it->asked;
    pending.erase(it);
    for (const QString &text : asked)
        answer(text, state);
}

void ShellManager::answer(const QString &asked, PathState state)
{
    emit pathState(asked, state);
}

void ShellManager::path_queried(QString path, shellext::net::PathState state)
{
    // Cleaned the same way as in query(), so that the key matches.
    answerPending(m_syncQuestions, localPath(path), shellext::net::pathStateFromInt(state));
}

void ShellManager::openApp()
{
    emit openAppRequested();
}

// Builds /user/device/folder name/rest. With user "ann", device "pc" and a folder "docs" at
// "/home/ann/docs", the file "/home/ann/docs/a.txt" becomes "/ann/pc/docs/a.txt". The path must
// lie in the folder, since the folder's length is simply cut off. For a folder at "/" the cut
// takes the slash too, and it is put back.
QString ShellManager::servicePath(const Mountpoint &folder, const QString &path) const
{
    const QString device = folder.device.isEmpty() ? m_device : folder.device;
    QString rest = path.mid(folder.path.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    return QLatin1Char('/') + m_user + QLatin1Char('/') + device + QLatin1Char('/') + folder.name + rest;
}

void ShellManager::command(int command, QString path)
{
    const QString clean = localPath(path);
    if (clean.isEmpty()) {
        log().warn(QStringLiteral("Shell command %1 without a usable path").arg(command));
        return;
    }
    const int id = ::mountpointIdForPath(m_folders.ids(), clean);
    const bool sync = inSyncFolder(clean, id);
    switch (command) {
    case ShellCommandContent::View: {
        const Mountpoint *folder = m_folders.byId(id);
        // Only a path in a known folder outside the sync folder has a service path to show.
        if (!folder || sync) {
            log().trace(QStringLiteral("Nothing to view online for %1").arg(clean));
            return;
        }
        publishShell(ShellCommandContent::Command, command, servicePath(*folder, clean));
        return;
    }
    case ShellCommandContent::Share:
        if (!sync) {
            // Folders are shared through a shell message, single files through the signal; a path
            // that does not exist is no directory and takes the signal too.
            log().trace(QStringLiteral("Cannot share outside the sync folder: %1").arg(clean));
        } else if (QFileInfo(clean).isDir()) {
            publishShell(ShellCommandContent::Command, command, clean);
        } else {
            emit share_file_path(clean);
        }
        return;
    case ShellCommandContent::Remove:
    case ShellCommandContent::Add:
        // The sync folder is no backup folder of its own.
        if (sync) {
            log().trace(
                QStringLiteral("Shell command %1 ignored in the sync folder: %2").arg(command).arg(clean));
            return;
        }
        // The id is not required here, unlike for the excludes: a folder to be added need not be
        // known yet.
        publishShell(ShellCommandContent::Command, command, clean);
        return;
    case ShellCommandContent::Exclude:
    case ShellCommandContent::Unexclude:
        if (id == -1 || sync) {
            log().trace(
                QStringLiteral("Shell command %1 outside a backup folder: %2").arg(command).arg(clean));
            return;
        }
        publishShell(ShellCommandContent::Command, command, clean);
        return;
    default:
        log().warn(QStringLiteral("Unknown shell command %1").arg(command));
        return;
    }
}

void ShellManager::publishShell(int kind, int command, const QString &path)
{
    delete publish(new Message(Message::ShellManager, new ShellmanagerMessage(kind, command, path)));
}

void ShellManager::handleMessages()
{
    // Drains the queue. A message without content, or with content of another class than its type
    // announces, is passed over.
    while (Message *message = takeMessage()) {
        if (!message->content)
            continue;
        if (message->type == Message::MountpointMessage) {
            if (const auto *m = dynamic_cast<const MountpointMessage *>(message->content))
                handleFolders(*m);
        } else if (message->type == Message::ScanManager) {
            if (const auto *m = dynamic_cast<const ScanManagerMessage *>(message->content))
                handleScanAnswer(*m);
        }
    }
}

void ShellManager::handleScanAnswer(const ScanManagerMessage &message)
{
    if (message.kind != ScanManagerMessage::PathQueried || !message.pathAnswer)
        return;
    // The path is used as the key unchanged, so the scans must return it exactly as publishShell
    // sent it.
    answerPending(m_backupQuestions, message.pathAnswer->path,
        shellext::net::pathStateFromInt(message.pathAnswer->state));
}

void ShellManager::handleFolders(const MountpointMessage &message)
{
    switch (message.command) {
    case MountpointMessage::Start:
        addFolder(message.mountpoint());
        break;
    case MountpointMessage::Stop:
        removeFolder(message.id >= 0 ? message.id : message.mountpoint().id);
        break;
    case MountpointMessage::StartAll:
        // The message's list replaces the old one, so folders it does not name are forgotten; the
        // excludes are kept.
        m_folders.clear();
        for (const Mountpoint &folder : message.mountpoints())
            addFolder(folder);
        break;
    case MountpointMessage::ExcludesAdded: {
        // The first use of an id creates an empty pointer here, which is why it is filled below.
        auto &excluder = m_excludes[message.id];
        if (!excluder)
            excluder = std::make_unique<HExcluder>();
        for (const QString &pattern : message.excludes())
            excluder->add(pattern);
        break;
    }
    case MountpointMessage::ExcludesRemoved: {
        const auto it = m_excludes.find(message.id);
        if (it == m_excludes.end())
            break;
        for (const QString &pattern : message.excludes())
            it->second->remove(pattern);
        break;
    }
    default:
        break;
    }
}

void ShellManager::addFolder(const Mountpoint &folder)
{
    if (folder.id < 0 || folder.path.isEmpty())
        return;
    // A folder started again under the same id replaces its old entry.
    removeFolder(folder.id);
    auto kept = std::make_unique<Mountpoint>(folder);
    // Must match the form localPath gives, or a name with a decomposed accent would never be
    // found.
    kept->path = QDir::cleanPath(folder.path).normalized(QString::NormalizationForm_C);
    m_folders.insert(std::move(kept));
}

void ShellManager::removeFolder(int id)
{
    m_folders.remove(id);
}

void ShellManager::onTick()
{
    // The scans answer every question, and the sync engine does too while it
    // runs; a question left open by an engine that stopped is not left open
    // for the extension.
    for (QHash<QString, Pending> *pending : { &m_syncQuestions, &m_backupQuestions }) {
        // Collected first, because answerPending erases from the hash this loop walks.
        QStringList late;
        for (auto it = pending->cbegin(); it != pending->cend(); ++it) {
            if (it->since.hasExpired(m_deadline))
                late.append(it.key());
        }
        for (const QString &path : qAsConst(late))
            answerPending(*pending, path, PathState::None);
    }
}

void ShellManager::onStop()
{
    for (QHash<QString, Pending> *pending : { &m_syncQuestions, &m_backupQuestions }) {
        // A copy of the keys, since each answer removes its entry from the hash.
        const QStringList open = pending->keys();
        for (const QString &path : open)
            answerPending(*pending, path, PathState::None);
    }
}

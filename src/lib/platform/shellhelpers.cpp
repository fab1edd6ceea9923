/*
 * Answers Explorer-style shell calls with what Linux offers. The notice and icon functions first
 * record themselves in the process-wide ShellRecorder. The icon functions then change or read the
 * folder's icon on disk, while a notice ends at the record. The recorder's mutex guards all its
 * state, and the same object holds what tests override: whether icon requests succeed and which
 * Links folder is reported.
 */
#include "shellhelpers.h"

#include "foldericon.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

namespace platform {

ShellRecorder &ShellRecorder::instance()
{
    static ShellRecorder recorder;
    return recorder;
}

void ShellRecorder::record(const QString &function, const QStringList &arguments)
{
    {
        QMutexLocker guard(&m_lock);
        m_calls.append({ function, arguments });
    }
    // Emitted after the guard is gone: the mutex is not recursive, so a directly connected slot
    // that asks for calls() would otherwise deadlock.
    emit called(function, arguments);
}

QList<ShellRecorder::Call> ShellRecorder::calls() const
{
    QMutexLocker guard(&m_lock);
    return m_calls;
}

void ShellRecorder::clear()
{
    QMutexLocker guard(&m_lock);
    m_calls.clear();
    // The icon answer and the Links override survive a clear; a test that changed them has to set
    // them back itself.
    m_iconFolders.clear();
}

void ShellRecorder::setIconRequestsSucceed(bool succeed)
{
    QMutexLocker guard(&m_lock);
    m_iconsSucceed = succeed;
}

bool ShellRecorder::iconRequestsSucceed() const
{
    QMutexLocker guard(&m_lock);
    return m_iconsSucceed;
}

void ShellRecorder::rememberIcon(const QString &folder, bool set)
{
    QMutexLocker guard(&m_lock);
    // Removing first keeps a folder in the list at most once, however often its icon is set.
    m_iconFolders.removeAll(folder);
    if (set)
        m_iconFolders.append(folder);
}

bool ShellRecorder::hasCustomIcon(const QString &folder) const
{
    QMutexLocker guard(&m_lock);
    return m_iconFolders.contains(folder);
}

void ShellRecorder::setLinksFolder(const QString &folder)
{
    QMutexLocker guard(&m_lock);
    m_links = folder;
}

QString ShellRecorder::linksFolder() const
{
    QMutexLocker guard(&m_lock);
    return m_links;
}

namespace {

// Callers name folders as the Windows shell takes them, with backslashes.
QString localFolder(const QString &folder)
{
    QString local = folder;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local;
}

} // namespace

// File managers watch the folders they show themselves (inotify): there is
// no one to tell.
void shell_notify_path_changed(const QString &path)
{
    ShellRecorder::instance().record(QStringLiteral("shell_notify_path_changed"), { path });
}

bool setFolderIconFile(const QString &folder, const QString &iconFile)
{
    ShellRecorder &shell = ShellRecorder::instance();
    shell.record(QStringLiteral("setFolderIconFile"), { folder, iconFile });
    // A refusal set by a test stops here, before the disk is touched. The disk gets "/home/a" for
    // "\home\a", but the recorder keeps the caller's spelling, so hasCustomIcon must be asked with
    // that same spelling.
    if (!shell.iconRequestsSucceed() || !storeFolderIcon(localFolder(folder), iconFile))
        return false;
    shell.rememberIcon(folder, true);
    return true;
}

bool setFolderIcon(const QString &folder, const QString &iconFile)
{
    ShellRecorder &shell = ShellRecorder::instance();
    shell.record(QStringLiteral("setFolderIcon"), { folder, iconFile });
    // The icon file plays no part in the removal; it is only recorded.
    if (!shell.iconRequestsSucceed() || !removeFolderIcon(localFolder(folder)))
        return false;
    shell.rememberIcon(folder, false);
    return true;
}

bool folderHasCustomIcon(const QString &folder)
{
    ShellRecorder &shell = ShellRecorder::instance();
    shell.record(QStringLiteral("folderHasCustomIcon"), { folder });
    // Read from disk, not from the recorder's list, so setIconRequestsSucceed has no effect on it.
    return hasFolderIcon(localFolder(folder));
}

QString linksFolderPath()
{
    QString folder = ShellRecorder::instance().linksFolder();
    if (folder.isEmpty()) {
        // Where the registry's "Shell Folders" value would be: the program's settings file.
        const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
            QCoreApplication::organizationName(), QCoreApplication::applicationName());
        folder = settings.value(QStringLiteral("shell/links_folder")).toString();
    }
    if (folder.isEmpty())
        qDebug() << "ERROR. NO SUCH KEY";
    return folder;
}

} // namespace platform

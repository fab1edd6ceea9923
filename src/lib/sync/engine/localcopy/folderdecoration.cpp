/*
 * Applies folder decorations as independent one-shot calls with no state kept between them. Icon
 * files are found next to the running executable, so both shared folder calls and the sync root
 * decoration go through applicationFolder. A folder's desktop.ini is removed before a shared icon
 * is set anew and after it is unset. Failures of the shell calls are logged; decorateSyncFolder
 * returns nothing, so its caller goes on either way.
 */
#include "localcopy/folderdecoration.h"

#include "filesystem.h"
#include "pipeline/treewalk.h"
#include "shellhelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace HSync {

namespace {

// Qt gives the path with forward slashes: "C:/Apps/sync/app.exe" yields "C:/Apps/sync". There is
// no trailing slash, so callers put one before the file name.
QString applicationFolder()
{
    const QString executable = QCoreApplication::applicationFilePath();
    return executable.left(executable.lastIndexOf(QLatin1Char('/')));
}

QString desktopIni(const QString &folder)
{
    return folder + QStringLiteral("/desktop.ini");
}

} // namespace

bool setFolderIcon(const QString &folder, const QString &iconFile)
{
    QString windowsFolder = folder;
    windowsFolder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const bool ok = platform::setFolderIconFile(windowsFolder, iconFile);
    if (!ok)
        qDebug() << "Failed to set custom icon" << windowsFolder << iconFile;
    return ok;
}

bool resetSharedFolderIcon(const QString &folder)
{
    // The old desktop.ini must be gone before the icon is set; if it can't be deleted, the icon is
    // left alone and the call fails.
    if (!deletePath(desktopIni(folder), false))
        return false;
    return setFolderIcon(folder, sharedFolderIconPath(applicationFolder()));
}

bool unsetFolderIcon(const QString &folder)
{
    // Without a regular desktop.ini there is no icon to undo, and false is returned before the
    // shell is called.
    if (!QFileInfo(desktopIni(folder)).isFile())
        return false;
    // A failure here is only logged. The result depends on the removal of desktop.ini alone.
    if (!platform::setFolderIcon(folder, sharedFolderIconPath(applicationFolder())))
        qDebug() << "FAILED TO UNSET WINDOWS ICON FFS";
    return QFile::remove(desktopIni(folder));
}

void decorateSyncFolder(const QString &syncRoot)
{
    const QString links = platform::linksFolderPath();
    // Without a Links folder the shortcut would land in the file system's root.
    const QString shortcut
        = links.isEmpty() ? QString() : QStringLiteral("%1/%2.lnk").arg(links, QStringLiteral("Harvobox"));
    if (shortcut.isEmpty() || !QFile::link(syncRoot, shortcut))
        qWarning() << "Could not create link in favourites folder";
    const QString icon = applicationFolder() + QStringLiteral("/icon.ico");
    QString windowsRoot = syncRoot;
    windowsRoot.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (platform::setFolderIconFile(windowsRoot, icon))
        qWarning("Set custom icon! %s", qPrintable(icon));
    else
        qWarning() << "Failed to set custom icon";
}

bool allSubfolders(const QDir &folder, QStringList *folders, QStringList *files)
{
    // The visitor returns true for each entry so that the walk goes on. Paths are appended in
    // absolute form to lists that aren't cleared first, and both pointers must be valid.
    visitTree(folder.absolutePath(), [folders, files](const QFileInfo &entry) {
        (entry.isDir() ? folders : files)->append(entry.absoluteFilePath());
        return true;
    });
    return true;
}

bool isMarkerFile(const QString &path)
{
    return path.endsWith(QLatin1String(".harvobox"));
}

bool isDesktopIni(const QString &path)
{
    return path.endsWith(QLatin1String("desktop.ini"));
}

} // namespace HSync

#include "syncrootrule.h"

#include "appdata.h"
#include "pathcase.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace platform {

namespace {

// The folder and everything below it.
bool within(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (samePath(path, folder))
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return pathStartsWith(path, prefix);
}

QString clean(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString refusal(const QString &path, const QString &data)
{
    if (path == QLatin1String("/"))
        return QStringLiteral("it is the top of the file system");
    const QString home = clean(QDir::homePath());
    if (samePath(path, home) || samePath(path, QFileInfo(home).canonicalFilePath()))
        return QStringLiteral("it is the home folder");
    if (!data.isEmpty() && (within(path, data) || within(data, path)))
        return QStringLiteral("it holds or lies in the program's data folder");
    // Trees that hold only what the system installed or runs on.
    static const QStringList systemTrees { QStringLiteral("/usr"), QStringLiteral("/etc"),
        QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/boot"), QStringLiteral("/dev"),
        QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/var") };
    // Folders that are the system's, though what lies below them may be the
    // user's (removable drives under /run/media, temporary folders, /srv/data).
    static const QStringList systemFolders { QStringLiteral("/run"), QStringLiteral("/opt"),
        QStringLiteral("/srv"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/home"),
        QStringLiteral("/media"), QStringLiteral("/mnt") };
    for (const QString &folder : systemFolders) {
        if (samePath(path, folder))
            return QStringLiteral("it is a folder of the system");
    }
    if (within(path, QStringLiteral("/var/tmp")))
        return QString();
    for (const QString &tree : systemTrees) {
        if (within(path, tree))
            return QStringLiteral("it is a folder of the system");
    }
    // /lib, /lib32, /lib64, /libx32 ...
    const QString top = path.section(QLatin1Char('/'), 1, 1);
    if (pathStartsWith(top, QStringLiteral("lib")))
        return QStringLiteral("it is a folder of the system");
    // A folder that holds the home folder (/home, a /data mount holding it).
    if (!home.isEmpty() && home != QLatin1String("/") && within(home, path))
        return QStringLiteral("it holds the home folder");
    return QString();
}

} // namespace

QString syncRootRefusal(const QString &path, const QString &dataFolder)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QStringLiteral("it is not an absolute path");
    QString data = clean(dataFolder.isEmpty() ? appDataFolder() : dataFolder);
    const QString given = clean(path);
    QString reason = refusal(given, data);
    if (!reason.isEmpty())
        return reason;
    // A link to one of them is refused as well (/lib is a link into /usr on
    // many systems); so is a data folder reached through a link.
    const QString real = QFileInfo(given).canonicalFilePath();
    const QString realData = data.isEmpty() ? QString() : QFileInfo(data).canonicalFilePath();
    if (!realData.isEmpty())
        data = realData;
    return refusal(real.isEmpty() ? given : real, data);
}

} // namespace platform

/*
 * Checks names and paths before they become part of a service path, and returns InvalidRequest
 * instead of altering bad input. checkTarget covers device and folder names, userPath the segments
 * of a complete remote path, and remoteOf the step from a local path to a remote one. Output
 * parameters are written only on success.
 */
#include "taskpaths.h"

#include <QRegularExpression>
#include <QStringList>

namespace Hftp::taskpaths {

namespace {

bool isPlainSegment(const QString &segment)
{
    return !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
}

bool isPlainName(const QString &name)
{
    return isPlainSegment(name) && !name.contains(QLatin1Char('/'));
}

// A whole-drive backup folder is named after its drive, "C:/".
bool isDriveName(const QString &name)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/$"));
    return drive.match(name).hasMatch();
}

// The message names the kind of input that was refused, not its value.
Error refused(const QString &what)
{
    return Error(
        Error::InvalidRequest, QStringLiteral("Refused %1: it would address another resource").arg(what));
}

} // namespace

bool isSafeSegment(const QString &name)
{
    if (!isPlainName(name) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

Error checkTarget(const ServerPath &target, bool needsFolder)
{
    if (!isPlainName(target.deviceName()))
        return refused(QStringLiteral("device name"));
    const QString folder = target.backupFolderName();
    // A drive name such as "C:/" contains a slash and fails isPlainName, so it needs its own test.
    if (needsFolder && !isPlainName(folder) && !isDriveName(folder))
        return refused(QStringLiteral("backup folder name"));
    return Error();
}

Error userPath(const QString &userName, const QString &remote, QString *path)
{
    if (!isPlainName(userName))
        return refused(QStringLiteral("user name"));
    if (!remote.isEmpty()) {
        if (!remote.startsWith(QLatin1Char('/')))
            return refused(QStringLiteral("path"));
        QStringList segments = remote.mid(1).split(QLatin1Char('/'));
        // "/D/C:/" of a whole-drive folder ends in one empty segment.
        if (segments.size() > 1 && segments.last().isEmpty())
            segments.removeLast();
        for (const QString &segment : qAsConst(segments)) {
            if (!isPlainSegment(segment))
                return refused(QStringLiteral("path"));
        }
    }
    *path = QLatin1Char('/') + userName + remote;
    return Error();
}

bool isUnderRoot(const QString &localPath, const ServerPath &target)
{
    const QString path = localPath.normalized(QString::NormalizationForm_C);
    const QString root = target.localRoot().normalized(QString::NormalizationForm_C);
    // The character after the root must be a slash, so with root "/a/doc" the path "/a/doc/x" is
    // inside but "/a/docs" is not. The at() call stays in range because a path that starts with
    // the root without equalling it is longer.
    return root.isEmpty() || path == root
        || (path.startsWith(root)
            && (root.endsWith(QLatin1Char('/')) || path.at(root.size()) == QLatin1Char('/')));
}

Error remoteOf(const QString &localPath, const ServerPath &target, QString *remote)
{
    // Has to come first, since encode_path_for_url removes the root by length without checking
    // that it matches.
    if (!isUnderRoot(localPath, target))
        return Error(Error::InvalidRequest, QStringLiteral("Refused a path outside the backup folder"));
    *remote = encode_path_for_url(localPath, target);
    return Error();
}

} // namespace Hftp::taskpaths

/*
 * Derives and cleans a backup folder's name, checks it locally and matches it against the folders
 * the service lists for a device. The functions share no state; the caller passes the result of
 * one step to the next.
 */
#include "foldernamerules.h"

#include "guardedxmlreader.h"
#include "hftpdevice.h"
#include "hftpxml.h"
#include "logger.h"
#include "textutils.h"

#include <QCoreApplication>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

// Told by the folder manager's dialogs, and translated under its name.
QString translated(const char *text)
{
    return QCoreApplication::translate("MountpointManager", text);
}

QString chopTrailing(QString text, QChar c)
{
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

} // namespace

QPair<QString, QString> FolderNameRules::normalised(const QString &path, const QString &name)
{
    const QString root = chopTrailing(path, QLatin1Char('/'));
    // Without a name the last part of the root is used: "/data/Photos/" gives the root
    // "/data/Photos" and the name "Photos".
    QString result = name.isEmpty() ? root.section(QLatin1Char('/'), -1) : name;
    // The composed form turns a letter and its combining accent into one character where one
    // exists, which also affects the length check.
    result = chopTrailing(result, QLatin1Char(' ')).normalized(QString::NormalizationForm_C);
    // Only a drive root loses its colon: "C:/" gives the root "C:" and the name "C".
    if (root.size() == 2 && root.endsWith(QLatin1Char(':')) && result.endsWith(QLatin1Char(':')))
        result.chop(1);
    return { root, result };
}

Error FolderNameRules::refusal(const QString &name)
{
    if (containsInvalidAscii(name)) {
        const int index = invalidAsciiIndex(name);
        return Error(Error::InvalidRequest,
            index <= 0 ? translated("The folder contains one or more invalid characters")
                       : translated("The folder contains an invalid character: [%1]").arg(name.at(index)));
    }
    if (containsEmoji(name))
        log().warn(QStringLiteral("The folder contains an emojii. Deferring sanity-check to server"));
    // size() counts UTF-16 units, so many emoji count as two; 64 units pass and 65 are refused.
    if (name.size() > MaxLength)
        return tooLong();
    return Error();
}

Error FolderNameRules::tooLong()
{
    return Error(translated("The name of the folder added cannot be longer then 64 characters"));
}

QString FolderNameRules::remoteSpelling(const QByteArray &deviceDocument, const QString &requested)
{
    // A device document lists every mountpoint: bound like a listing.
    Hftp::xml::GuardedXmlReader reader(deviceDocument, Hftp::xml::kMaxListingBody);
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("device")))
        reader.readNext();
    // A document without a device element leaves the requested name as it is.
    if (!reader.isStartElement())
        return requested;
    const Hftp::Device device(reader);
    for (const Hftp::Mountpoint &remote : device.mountPoints) {
        // The first match wins: a remote "Photos" is returned for a requested "photos".
        if (remote.name.compare(requested, Qt::CaseInsensitive) == 0) {
            log().trace(QStringLiteral("Possible remote conflict: [%1] == [%2]").arg(remote.name, requested));
            return remote.name;
        }
    }
    return requested;
}

#pragma once

#include "channel.h"

#include <QString>
#include <QUrl>

// The rules a channel's files must meet before anything is fetched or run.
namespace updatefiles {

// Largest installer or script accepted from a channel.
constexpr qint64 MaxFileBytes = qint64(1) << 31;

// A file name with no folder part: not empty, not "." or "..", letters,
// digits, ".", "-" and "_" only.
bool isPlainBaseName(const QString &name);
// Why an entry cannot be fetched from the update host at base, or empty:
// an https address on exactly that host and port, a size of 1 byte up to
// MaxFileBytes, an MD5 of 32 hexadecimal digits and a plain base name.
QString entryProblem(const Hftp::ChannelEntry &entry, const QUrl &base);
// The same for the installer and the script of a channel, which must also
// carry a version and two different names.
QString channelProblem(const Hftp::Channel &channel, const QUrl &base);
// Whether both channels name the same version and the same two files.
bool sameFiles(const Hftp::Channel &a, const Hftp::Channel &b);
// Lower-case hexadecimal MD5 of a file; empty when it cannot be read.
QString fileMd5(const QString &path);
// Whether the file at path has the entry's MD5 (compared without regard to letter case).
bool matches(const QString &path, const Hftp::ChannelEntry &entry);

} // namespace updatefiles

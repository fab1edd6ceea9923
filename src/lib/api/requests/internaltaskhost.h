#pragma once

#include "error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// URLs on the service's internal task host (server roots "tasks"/"tasks").
namespace Hftp::internaltaskhost {

// The host's base URL, without a trailing "/"; empty when not configured.
QString baseUrl();

// True when name stays one path segment: not empty, ".", or "..", without
// "/" or "\" and control characters. With allowDrive, a whole-drive folder
// name such as "C:/" keeps its one trailing "/".
bool isSafeName(const QString &name, bool allowDrive = false);

// The base URL followed by pattern, whose %1, %2 ... are replaced by the
// names, each percent-encoded as one segment. InvalidRequest for a name that
// is not safe, NotSetup when the host is not configured.
Error url(const QString &pattern, const QStringList &names, QUrl *result, int driveNameIndex = -1);

} // namespace Hftp::internaltaskhost

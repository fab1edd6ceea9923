#pragma once

#include "error.h"

#include <QByteArray>
#include <QPair>
#include <QString>

// The name a new backup folder is given: taken from its root when none is
// asked for, cleaned, and checked before the service is asked about it.
class FolderNameRules
{
public:
    static constexpr int MaxLength = 64;

    // The root without trailing "/" and the name to ask for.
    static QPair<QString, QString> normalised(const QString &path, const QString &name);
    // Why the service would not take the name; empty when it may.
    static Error refusal(const QString &name);
    static Error tooLong();
    // The spelling of the service's folder of this device (a device
    // document) that has the name, case ignored; else the name as asked for.
    static QString remoteSpelling(const QByteArray &deviceDocument, const QString &requested);
};

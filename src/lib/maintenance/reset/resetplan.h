#pragma once

#include "error.h"

#include <QString>
#include <QStringList>

class ResetLauncher;

// What a client reset ends, removes and starts again: this process by its
// id, the older client's database in this installation's data folder (the
// other databases, the logs and the crash dumps stay), its settings file,
// and this program.
// The work is done by a small shell script run with these as its arguments
// (never pasted into its text), from the program's private temporary folder,
// after the client has ended.
struct ResetPlan
{
    qint64 pid = 0;
    QString program;
    QString settingsFile;
    // Files of the data folder that are removed; only ever the older database.
    QStringList dataFiles;

    // The plan of the running client.
    static ResetPlan current();
    // Empty when every path is this installation's own; else why not.
    QString refusal() const;
    // The helper's arguments after the script path: pid, program, settings, data files.
    QStringList arguments() const;

    // Writes the helper script and starts it through the launcher.
    Error start(ResetLauncher &launcher) const;

    // The helper script's text; it takes everything from its arguments.
    static QByteArray script();
    static QString scriptName() { return QStringLiteral("harvo-reset.sh"); }
    // Where the older client's database lies, below the data folder.
    static QString oldDatabase() { return QStringLiteral("/db/main.db"); }
};

#pragma once

#include <QString>

// The entry that starts a program at log-on: an XDG autostart desktop file,
// $XDG_CONFIG_HOME/autostart/<name>.desktop, whose Exec line names the
// program's path in double quotes.
class AutostartEntry
{
public:
    static QString filePath(const QString &name);
    // The program path of the entry's Exec line, empty when there is none.
    static QString program(const QString &name);
    static bool write(const QString &name, const QString &displayName, const QString &program);
    static bool remove(const QString &name);

    // Exec text for one program path (quoted and escaped for desktop files),
    // and back; an empty result when the path cannot be written in one line.
    static QString quoteExec(const QString &program);
    static QString unquoteExec(const QString &exec);
};

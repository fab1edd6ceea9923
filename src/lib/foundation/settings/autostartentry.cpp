/*
 * Writes, reads and removes the desktop file that starts a program at log-on. write passes the
 * program path through quoteExec, and program reads it back through unquoteExec, so the two must
 * stay exact opposites. There is no state between calls: the file is the only record, and each
 * call finds it again from the name.
 */
#include "autostartentry.h"

#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The name goes into the path as it is, so it must be a plain file name without slashes.
QString AutostartEntry::filePath(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

// Two layers of escaping meet here. A path /opt/a$b becomes "/opt/a\\$b" with two back-slashes,
// and a single back-slash becomes four. A line break is refused because the value must stay on one
// line.
QString AutostartEntry::quoteExec(const QString &program)
{
    if (program.isEmpty() || program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r')))
        return {};
    // Inside double quotes these four need a back-slash; the value as a whole
    // is then escaped once more as a desktop-file string, and "%" is a field code.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Undoes the layers in reverse order: a\\$b becomes a\$b in the first pass and a$b in the last.
QString AutostartEntry::unquoteExec(const QString &exec)
{
    // First the string escapes of the desktop file.
    QString value;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // A back-slash at the very end escapes nothing and is kept.
        if (c != QLatin1Char('\\') || i + 1 == exec.size()) {
            value += c;
            continue;
        }
        const QChar next = exec.at(++i);
        if (next == QLatin1Char('s'))
            value += QLatin1Char(' ');
        else if (next == QLatin1Char('t'))
            value += QLatin1Char('\t');
        else if (next == QLatin1Char('n'))
            value += QLatin1Char('\n');
        else if (next == QLatin1Char('r'))
            value += QLatin1Char('\r');
        else
            value += next;
    }
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // An unquoted command ends at its first space, so "tool --hidden" written without quotes gives
    // tool.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')))
        return value.section(QLatin1Char(' '), 0, 0);
    QString program;
    for (int i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Stops at the closing quote, which drops arguments after it; an unclosed quote reads to
        // the end.
        if (c == QLatin1Char('"'))
            break;
        if (c == QLatin1Char('\\') && i + 1 < value.size())
            program += value.at(++i);
        else
            program += c;
    }
    return program;
}

QString AutostartEntry::program(const QString &name)
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return unquoteExec(line.mid(5));
    }
    return {};
}

bool AutostartEntry::write(const QString &name, const QString &displayName, const QString &program)
{
    // Quoting comes first, so a refused path leaves the disk untouched.
    const QString exec = quoteExec(program);
    if (exec.isEmpty())
        return false;
    const QString path = filePath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // A line break in the name would start a new line in the file and could be read as another
    // key.
    QString shownName = displayName;
    shownName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name is not
    // replaced by the command.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(shownName, exec);
    return platform::writeWholeFile(path, text.toUtf8());
}

bool AutostartEntry::remove(const QString &name)
{
    const QString path = filePath(name);
    // An entry that does not exist counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

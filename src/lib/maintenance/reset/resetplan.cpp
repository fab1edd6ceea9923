/*
 * Prepares and starts the shell helper that resets the client from outside its own process.
 * current() collects process id, program and files, refusal() checks them, and arguments() puts
 * them in the order the script reads. start() checks first and writes afterwards, so a refused
 * plan changes nothing on disk, and an error on the way leaves the client running.
 */
#include "resetplan.h"

#include "hcsettings.h"
#include "privatefolder.h"
#include "resetlauncher.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

// Ends the client only when the id still names this user's process of this
// program (never a process that took over the id), waits for it to go,
// removes the older client's database and the settings, and starts the
// program fresh.
const char ResetScript[] = R"SH(#!/bin/sh
# Resets the client: <pid> <program> <settings file> <data file>...
pid=$1
program=$2
settings=$3
shift 3
# This user's process of this program (also when the program file was
# replaced since it started), never another that took over the id.
is_client() {
    [ -O "/proc/$pid" ] || return 1
    case "$(readlink "/proc/$pid/exe")" in
    "$program" | "$program (deleted)") return 0 ;;
    esac
    return 1
}
if is_client; then
    kill -TERM "$pid" 2>/dev/null
    i=0
    while is_client && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    is_client && kill -KILL "$pid" 2>/dev/null
    i=0
    while is_client && [ "$i" -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
fi
if is_client; then
    echo "the client did not end; nothing reset" >&2
    exit 1
fi
# Files only: the other databases, the logs and the crash dumps stay.
for file in "$@"; do
    rm -f -- "$file"
done
rm -f -- "$settings"
exec "$program"
)SH";

// Limits what the script may delete. The path must already be in its cleaned form, so
// "/home/u/../x" is refused because cleaning turns it into "/home/x".
bool isOwnPath(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const QString home = QDir::cleanPath(QDir::homePath());
    if (path == QLatin1String("/") || path == home)
        return false;
    // The suffixes passed in begin with a slash, so whole folder names have to match: with
    // "/Org/App.ini", "/home/u/.config/Org/App.ini" passes and "/home/u/MyOrg/App.ini" does not.
    return path.endsWith(suffix);
}

} // namespace

ResetPlan ResetPlan::current()
{
    ResetPlan plan;
    plan.pid = QCoreApplication::applicationPid();
    // Links are resolved because the script compares this path with the target of /proc/<pid>/exe,
    // which is a resolved one. A program file that is gone gives an empty path, which refusal()
    // turns down.
    plan.program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // Cleaned here because isOwnPath() accepts a path only in that form.
    plan.settingsFile = QDir::cleanPath(HCSettings::instance()->filePath());
    plan.dataFiles.append(QDir::cleanPath(app_dir_path()) + oldDatabase());
    return plan;
}

QString ResetPlan::refusal() const
{
    // The kill command takes zero or a negative number for a process group, so only a positive id
    // may reach the script.
    if (pid <= 0)
        return QStringLiteral("no process id");
    if (!QDir::isAbsolutePath(program) || !QFileInfo(program).isExecutable())
        return QStringLiteral("program %1 is not runnable").arg(program);
    // The folders of this organisation's program, never a parent of them.
    const QString own = QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
        + QCoreApplication::applicationName();
    if (!isOwnPath(settingsFile, own + QStringLiteral(".ini")))
        return QStringLiteral("settings file %1 is not this client's").arg(settingsFile);
    if (dataFiles.isEmpty())
        return QStringLiteral("no data file");
    // A single path that does not fit refuses the whole plan, so the script never runs with part
    // of the list.
    for (const QString &file : dataFiles) {
        if (!isOwnPath(file, own + oldDatabase()))
            return QStringLiteral("data file %1 is not this client's older database").arg(file);
    }
    return QString();
}

QStringList ResetPlan::arguments() const
{
    // The script takes the first three by position, shifts them away and deletes each argument
    // that is left, so the data files must come last. Each path is an argument of its own and
    // needs no quoting for spaces.
    return QStringList { QString::number(pid), program, settingsFile } + dataFiles;
}

QByteArray ResetPlan::script()
{
    return QByteArray(ResetScript);
}

Error ResetPlan::start(ResetLauncher &launcher) const
{
    const QString refused = refusal();
    if (!refused.isEmpty()) {
        qDebug() << "HReset - refused:" << refused;
        return Error(Error::InvalidRequest, refused);
    }
    const QString folder = HCSettings::instance()->tempDir();
    if (!platform::ensurePrivateFolder(folder)) {
        qDebug() << "HReset - create tmp path failed" << QFileInfo(folder).absoluteFilePath();
        return Error(Error::CannotCreate, QStringLiteral("No private folder for the reset"));
    }
    qDebug() << "HReset - tmp path OK";
    const QString path = folder + QLatin1Char('/') + scriptName();
    const QByteArray text = script();
    QString error;
    if (!platform::writeWholeFile(path, text, &error, nullptr,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qDebug() << "HReset - Error writing to script file" << error;
        return Error(Error::NotOpen, QStringLiteral("Unable to write %1").arg(path));
    }
    qDebug() << "HReset - Wrote script file file" << text.size();
    // The shell takes the script's path as $0, so the process id becomes $1. Success means only
    // that the helper was started; what it does later is not reported here.
    if (!launcher.startDetached(QStringLiteral("/bin/sh"), QStringList { path } + arguments())) {
        qDebug() << "HReset - unable to start" << path;
        return Error(Error::CannotCreate, QStringLiteral("Unable to start the reset"));
    }
    return Error();
}

/*
 * Holds the replaceable steps of a set-up in one process-wide slot guarded by a mutex, and
 * supplies a basic implementation when nothing was installed. That one prepares only the local
 * sync folder: it refuses backup folders and leaves the state file for the caller to write with
 * syncsetupdata::save(), after setup_sync() has cleared the old one. The default exclude patterns
 * are built here too, from environment folders and fixed photo library patterns.
 */
#include "setup/setupsteps.h"

#include "environment.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

namespace hauth {

namespace {

// Taken by install() and current() before they touch the slot; stepsSlot() does not lock by
// itself.
QMutex stepsMutex;
std::shared_ptr<setupsteps> &stepsSlot()
{
    static std::shared_ptr<setupsteps> slot;
    return slot;
}

} // namespace

QByteArray syncsetupdata::toJson() const
{
    return QJsonDocument(
        QJsonObject { { QStringLiteral("remote"), remote }, { QStringLiteral("local"), local },
            { QStringLiteral("username"), username }, { QStringLiteral("appdata"), appdata },
            { QStringLiteral("databasepath"), databasepath } })
        .toJson();
}

bool syncsetupdata::save(const QString &path) const
{
    return platform::writeWholeFile(path, toJson());
}

QString syncstate_file_path(const QString &folder)
{
    return folder + QStringLiteral("/.harvoboxsyncstate");
}

QMultiHash<int, QString> default_backup_excludes()
{
    QStringList entries;
    // System folders named by Windows variables; where one is unset (every
    // one of them on Linux) there is nothing to exclude, and an empty
    // pattern must not reach a folder's exclude list.
    for (const char *name : { "WINDIR", "ProgramFiles(x86)", "ProgramFiles", "ALLUSERSPROFILE", "APPDATA",
             "LOCALAPPDATA", "TEMP" }) {
        const QString folder = platform::environmentVariable(QLatin1String(name));
        if (!folder.isEmpty())
            entries << folder;
    }
    entries << QStringLiteral("*/iPhoto Library/Previews*") << QStringLiteral("*/iPhoto Library/Thumbnails*")
            << QStringLiteral("*.aplibrary/Previews*") << QStringLiteral("*.aplibrary/Thumbnails*")
            << QStringLiteral("*.photoslibrary/Previews*") << QStringLiteral("*.photoslibrary/Thumbnails*")
            << QStringLiteral("*.photolibrary/Previews*") << QStringLiteral("*.photolibrary/Thumbnails*")
            << QStringLiteral("*/iPhoto Library/iPod Photo Cache*")
            << QStringLiteral("*/iPhoto Library/Auto Import*") << QStringLiteral("*/iPhoto Library/Import*")
            << QStringLiteral("*/iPhoto Library/Data*") << QStringLiteral("*/iPhoto Library/Contents*")
            << QStringLiteral("*/Thumb32Segment.data") << QStringLiteral("*/Thumb64Segment.data")
            << QStringLiteral("*/ThumbJPGSegment.data");
    // Patterns share the one key -1 and use forward slashes: "C:\Windows" is stored as
    // "C:/Windows". For entries A, B, C the insertions run C, B, A, so values(-1) returns A, B, C.
    QMultiHash<int, QString> excludes;
    // Inserted last first: a multi-hash hands values of one key back newest first.
    for (int i = entries.size() - 1; i >= 0; --i)
        excludes.insert(-1, QString(entries.at(i)).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return excludes;
}

setupsteps::~setupsteps() = default;

// Passing null empties the slot, and the next current() fills it with basicsetupsteps again.
void setupsteps::install(std::shared_ptr<setupsteps> steps)
{
    QMutexLocker lock(&stepsMutex);
    stepsSlot() = std::move(steps);
}

// The caller gets shared ownership, so steps in use survive a later install().
std::shared_ptr<setupsteps> setupsteps::current()
{
    QMutexLocker lock(&stepsMutex);
    if (!stepsSlot())
        stepsSlot() = std::make_shared<basicsetupsteps>();
    return stepsSlot();
}

void basicsetupsteps::add_backup_folders(const QString &, const QString &,
    const QList<defaultfolder> &folders, const QMultiHash<int, QString> &, std::function<void(Error)> done)
{
    const Error result = folders.isEmpty()
        ? Error()
        : Error(Error::NotAvailiable, QStringLiteral("This program cannot set up backup folders"));
    // Posted through a zero timer, so done runs after this call has returned and needs an event
    // loop on the calling thread.
    QTimer::singleShot(0, [done, result]() { done(result); });
}

Error basicsetupsteps::setup_sync(const syncsetupdata &data)
{
    if (data.local.isEmpty() || !QDir::isAbsolutePath(data.local))
        return Error(Error::InvalidRequest, QStringLiteral("No sync folder"));
    if (!QDir().mkpath(data.local))
        return Error(
            Error::CannotCreate, QStringLiteral("Unable to create the sync folder %1").arg(data.local));
    const QString state = syncstate_file_path(data.local);
    // A state file left from an earlier set-up must go, and failing to remove it fails the step;
    // an absent one is fine.
    if (QFile::exists(state) && !QFile::remove(state))
        return Error(Error::PermissionDenied, QStringLiteral("Unable to clear %1").arg(state));
    return Error();
}

} // namespace hauth

/*
 * Decides whether the sync root may still be compared, by holding its device, mount point, state
 * file and birth time against a small text record. checkSession builds the check from the
 * session's configuration and a probe; check refuses outright on a lost mount or another drive,
 * and asks the probe when there is only doubt. A root that passes in doubt leaves a mark both in
 * the record and in the session's root_changed. Both marks stay until settledSession clears them,
 * so that call belongs after the differences have been dealt with.
 */
#include "confirm/syncrootcheck.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "filetimes.h"
#include "mounts.h"
#include "session/hsynccontext.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace HSync {

namespace {

const char *stateText(int state)
{
    // Indexed by the StateFile value, so the order must follow the enum; Unknown's empty text is
    // neither written nor matched.
    static const char *const texts[] = { "", "present", "absent", "lost" };
    return texts[state];
}

} // namespace

SyncRootCheck::SyncRootCheck(QString root, QString recordPath, KnownProbe probe, bool stateFileLost)
    : mRoot(std::move(root))
    , mRecordPath(std::move(recordPath))
    , mProbe(std::move(probe))
    , mStateFileLost(stateFileLost)
{
}

// Only a device line that parses makes the record count: a missing file or a bad number reads as
// no record, and check then has nothing to compare the root with. The other fields are optional
// and keep their defaults.
bool SyncRootCheck::readRecord(Record *record) const
{
    QFile file(mRecordPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(8192).split('\n');
    bool ok = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("device=")) {
            record->device = line.mid(7).toULongLong(&ok);
        } else if (line == "changed=1") {
            record->changed = true;
        } else if (line.startsWith("birth=")) {
            record->birth = line.mid(6).toLongLong();
        } else if (line.startsWith("mount=")) {
            record->mount = QString::fromUtf8(line.mid(6));
        } else if (line.startsWith("state=")) {
            const QByteArray value = line.mid(6);
            for (int state = 1; state <= int(StateFile::Lost); ++state) {
                if (value == stateText(state))
                    record->state = StateFile(state);
            }
        }
    }
    return ok;
}

bool SyncRootCheck::writeRecord(const Record &record) const
{
    QByteArray text
        = "device=" + QByteArray::number(record.device) + "\nmount=" + record.mount.toUtf8() + '\n';
    // Default values are left out, and readRecord turns an absent line back into the same default.
    if (record.state != StateFile::Unknown)
        text += QByteArray("state=") + stateText(int(record.state)) + '\n';
    if (record.birth != 0)
        text += "birth=" + QByteArray::number(record.birth) + '\n';
    if (record.changed)
        text += "changed=1\n";
    return platform::writeWholeFile(mRecordPath, text);
}

Error SyncRootCheck::check(bool *doubted) const
{
    if (doubted)
        *doubted = false;
    const QFileInfo info(mRoot);
    if (!info.exists() || !info.isDir() || info.isSymLink())
        return Error(Error::DoesNotExist, QStringLiteral("The sync folder %1 is missing").arg(mRoot));
    const quint64 device = platform::deviceOf(mRoot);
    const QList<platform::MountEntry> table = platform::mountEntries();
    const QString mount = platform::mountForPath(mRoot, table).mountPoint;
    const bool stateFile = QFileInfo(mRoot + QStringLiteral("/.harvoboxsyncstate")).isFile();
    Record now { device, mount, stateFile ? StateFile::Present : StateFile::Absent,
        platform::birthTimeNs(mRoot) };

    Record recorded;
    const bool known = readRecord(&recorded);
    if (known && !recorded.mount.isEmpty() && !table.isEmpty()
        && !platform::hasMountPoint(table, recorded.mount))
        return Error(Error::DoesNotExist,
            QStringLiteral("The drive of the sync folder %1 is not mounted at %2 any more")
                .arg(mRoot, recorded.mount));
    // A new number alone does not refuse while the mount point still matches: device 40 recorded
    // at /data and 52 there now goes on as a doubt, but 52 under / is refused here. Without a
    // recorded mount point the number decides alone.
    if (known && device != recorded.device && (recorded.mount.isEmpty() || mount != recorded.mount))
        return Error(Error::DoesNotExist,
            QStringLiteral("The sync folder %1 now lies on another drive than the one it was synced on")
                .arg(mRoot));

    // What the user sees when the root is refused.
    QString doubt;
    // A recorded Lost stays in force even when the file exists again, since a rewritten file says
    // nothing about the tree around it.
    const bool stateGone = mStateFileLost
        || (known
            && (recorded.state == StateFile::Lost || (recorded.state == StateFile::Present && !stateFile)));
    if (known && device != recorded.device)
        doubt = QStringLiteral("another file system is mounted at %1").arg(mount);
    else if (known && recorded.birth != 0 && now.birth != 0 && recorded.birth != now.birth)
        doubt = QStringLiteral("it is a new folder, or a new file system mounted at %1").arg(mount);
    else if (stateGone)
        doubt = QStringLiteral("its state file .harvoboxsyncstate is gone");
    // Nothing passes as well: with no known entry there is nothing a comparison could take for
    // deleted.
    const Known held = doubt.isEmpty() ? Known::Nothing : (mProbe ? mProbe() : Known::NonePresent);
    if (held == Known::NonePresent || held == Known::SomePresent) {
        // Other doubts need no write, because the old device or birth time left in the record
        // raises them again. The state file could be back by the next check, so its loss has to be
        // noted.
        if (stateGone) {
            Record keep = known ? recorded : now;
            keep.state = StateFile::Lost;
            writeRecord(keep);
        }
        const QString holds = held == Known::NonePresent
            ? QStringLiteral("holds none of the synced files")
            : QStringLiteral("holds too few of the synced files as they were synced");
        return Error(Error::DoesNotExist,
            QStringLiteral("The sync folder %1 %2 and %3. Nothing is deleted: "
                           "sync waits until the synced files are back")
                .arg(mRoot, holds, doubt));
    }
    // An earlier mark is carried over, so a later check without doubt does not drop differences
    // still waiting to be settled.
    now.changed = !doubt.isEmpty() || (known && recorded.changed);
    if (doubted)
        *doubted = now.changed;
    if (!known || recorded.changed != now.changed || recorded.device != now.device || recorded.mount != now.mount || recorded.state != now.state
        || recorded.birth != now.birth)
        writeRecord(now);
    return Error();
}

void SyncRootCheck::Tally::folder(const QString &path)
{
    ++mEntries;
    if (QFileInfo(path).isDir())
        ++mMatching;
}

void SyncRootCheck::Tally::file(const HSyncFile &row)
{
    ++mEntries;
    const QFileInfo info(row.localPath());
    if (info.isFile() && !info.isSymLink() && !row.differsFrom(info))
        ++mMatching;
}

SyncRootCheck::Known SyncRootCheck::Tally::verdict() const
{
    if (mEntries == 0)
        return Known::Nothing;
    if (mMatching == 0)
        return Known::NonePresent;
    // Exactly half is too few: 2 of 4 gives 4 > 4, which is false, while 3 of 4 gives 6 > 4.
    return mMatching * 2 > mEntries ? Known::MostPresent : Known::SomePresent;
}

void SyncRootCheck::settled() const
{
    Record record;
    if (readRecord(&record) && record.changed) {
        record.changed = false;
        writeRecord(record);
    }
}

SyncRootCheck::KnownProbe SyncRootCheck::probeOf(const hsynccontext &context)
{
    // The probe holds its own shared pointers, so it does not depend on the context reference
    // staying alive.
    const std::shared_ptr<HDao::HSyncDatabase> database = context.database;
    const std::shared_ptr<HSyncFolderCache> folders = context.folder_cache;
    const QString root = QDir::cleanPath(context.syncdata ? context.syncdata->local : QString());
    return [database, folders, root] {
        Tally tally;
        if (folders) {
            for (const QString &path : folders->localPaths()) {
                // The root itself proves nothing, as check has already found it; counted, an empty
                // root with one missing file would score 1 of 2 instead of 0 of 1.
                if (QDir::cleanPath(path) != root)
                    tally.folder(path);
            }
        }
        // A database that cannot be read knows nothing it could prove.
        if (database)
            database->forEachFileByState([&tally](const HSyncFile &row) { tally.file(row); });
        return tally.verdict();
    };
}

void SyncRootCheck::settledSession(const hsynccontext &context)
{
    if (!context.syncdata)
        return;
    context.syncdata->root_changed = false;
    // The record path must be built as in checkSession, or the mark in the record would survive.
    SyncRootCheck(context.syncdata->local, context.syncdata->databasepath + QStringLiteral(".root")).settled();
}

Error SyncRootCheck::checkSession(const hsynccontext &context)
{
    if (!context.syncdata)
        return Error(Error::NotSetup, QStringLiteral("No running sync to confirm"));
    const syncdata &config = *context.syncdata;
    bool doubted = false;
    const Error error = SyncRootCheck(
        config.local, config.databasepath + QStringLiteral(".root"), probeOf(context), config.state_file_lost)
                            .check(&doubted);
    if (error.code() == Error::NoError) {
        if (doubted)
            context.syncdata->root_changed = true;
        // The file the settings wrote anew is the state file from now on.
        context.syncdata->state_file_lost = false;
        BlockIndex::syncRootFound();
    } else {
        // state_file_lost keeps its value on a refusal, so the next check starts with the same
        // doubt.
        BlockIndex::syncRootRefused(config.local, error.message());
    }
    return error;
}

} // namespace HSync

#pragma once

#include "error.h"

#include <QString>

#include <functional>

class HSyncFile;

namespace HSync {

struct hsynccontext;

// Whether the sync root is still the folder that was synced: it exists, and
// it lies on the drive recorded at the last check (a drive unmounted under
// it leaves a missing or empty folder on another file system, which must
// never read as "the user deleted everything"). The record lives beside the
// sync database, outside the sync folder.
//
// Most file systems get a new device number each time they are mounted, so a
// new number at the recorded mount point may be the same drive; but a new,
// empty file system there is not, even one that got the old number (the
// root folder's birth time tells it). The same doubt arises when the state
// file ".harvoboxsyncstate" went missing. A doubted root passes only while it
// looks like the synced tree: most of the folders and files the database
// knows are there, each file with the size and modification time it was
// synced with. A few known names (a folder made again, a file copied over)
// are not enough: another drive holding them is still another drive, and
// taking it would delete the rest on the service. A refused root's record
// keeps the doubt until the files are back.
//
//   no record --root present--> recorded (device, mount point, state file)
//   recorded --same device, state file as recorded--> ok
//   recorded --new device at the same mount point, a root folder born anew,
//            or state file gone-->
//        holds most known entries as synced: ok (record refreshed and marked
//            "changed" until a full confirmation settled its differences)
//        holds fewer: refused (record keeps the old device, state file "lost")
//   recorded --root missing / mount gone / other drive--> refused (error)
class SyncRootCheck
{
public:
    // Nothing: the database knows no entry. SomePresent: fewer than most
    // known entries are there as synced. MostPresent: more than half are.
    enum class Known { Nothing, NonePresent, SomePresent, MostPresent };
    // What of the database's entries the root still holds; asked only when
    // the root is in doubt.
    using KnownProbe = std::function<Known()>;

    // Counts the known entries a root holds as they were synced.
    class Tally
    {
    public:
        void folder(const QString &path);
        // A known file counts when it is there with its recorded size and time.
        void file(const HSyncFile &row);
        Known verdict() const;
        int entries() const { return mEntries; }
        int matching() const { return mMatching; }

    private:
        int mEntries = 0;
        int mMatching = 0;
    };

    // An empty probe counts as holding none of the known entries.
    SyncRootCheck(
        QString root, QString recordPath, KnownProbe probe = KnownProbe(), bool stateFileLost = false);

    // No error when the root may be compared; a refused root keeps its record.
    // *doubted tells whether it passed although it was in doubt, now or at
    // an earlier check whose differences were not settled yet (the record
    // keeps that across restarts until settled() is called).
    Error check(bool *doubted = nullptr) const;
    // Every difference of a doubted root was settled by a full confirmation.
    void settled() const;

    // The check of a running session (its database, its configuration), with
    // the user told through the block index while the root is refused.
    static Error checkSession(const hsynccontext &context);
    static KnownProbe probeOf(const hsynccontext &context);
    static void settledSession(const hsynccontext &context);

private:
    enum class StateFile { Unknown, Present, Absent, Lost };
    struct Record
    {
        quint64 device = 0;
        QString mount;
        StateFile state = StateFile::Unknown;
        // The root folder's birth time, 0 where the file system keeps none.
        qint64 birth = 0;
        // Passed in doubt; its differences not settled yet.
        bool changed = false;
    };

    bool readRecord(Record *record) const;
    bool writeRecord(const Record &record) const;

    QString mRoot;
    QString mRecordPath;
    KnownProbe mProbe;
    bool mStateFileLost = false;
};

} // namespace HSync

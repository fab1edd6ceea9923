#pragma once

#include "error.h"

#include <QString>

#include <functional>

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
// holds some of the files or folders the database knows; one holding none
// of them is a root that is not there, and its record keeps the doubt until
// they are back.
//
//   no record --root present--> recorded (device, mount point, state file)
//   recorded --same device, state file as recorded--> ok
//   recorded --new device at the same mount point, a root folder born anew,
//            or state file gone-->
//        holds known entries: ok (record refreshed)
//        holds none: refused (record keeps the old device, state file "lost")
//   recorded --root missing / mount gone / other drive--> refused (error)
class SyncRootCheck
{
public:
    enum class Known { Nothing, NonePresent, SomePresent };
    // What of the database's entries the root still holds; asked only when
    // the root is in doubt.
    using KnownProbe = std::function<Known()>;

    // An empty probe counts as holding none of the known entries.
    SyncRootCheck(
        QString root, QString recordPath, KnownProbe probe = KnownProbe(), bool stateFileLost = false);

    // No error when the root may be compared; a refused root keeps its record.
    Error check() const;

    // The check of a running session (its database, its configuration), with
    // the user told through the block index while the root is refused.
    static Error checkSession(const hsynccontext &context);
    static KnownProbe probeOf(const hsynccontext &context);

private:
    enum class StateFile { Unknown, Present, Absent, Lost };
    struct Record
    {
        quint64 device = 0;
        QString mount;
        StateFile state = StateFile::Unknown;
        // The root folder's birth time, 0 where the file system keeps none.
        qint64 birth = 0;
    };

    bool readRecord(Record *record) const;
    bool writeRecord(const Record &record) const;

    QString mRoot;
    QString mRecordPath;
    KnownProbe mProbe;
    bool mStateFileLost = false;
};

} // namespace HSync

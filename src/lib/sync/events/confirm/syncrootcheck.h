#pragma once

#include "error.h"

#include <QString>

namespace HSync {

// Whether the sync root is still the folder that was synced: it exists, and
// it lies on the drive recorded at the last check (a drive unmounted under
// it leaves a missing or empty folder on another file system, which must
// never read as "the user deleted everything"). The record lives beside the
// sync database, outside the sync folder.
//
//   no record --root present--> recorded (device, mount point)
//   recorded --same device, or same mount point remounted--> ok (record refreshed)
//   recorded --root missing / mount gone / other drive--> refused (error)
class SyncRootCheck
{
public:
    SyncRootCheck(QString root, QString recordPath);

    // No error when the root may be compared; a refused root keeps its record.
    Error check() const;

private:
    bool readRecord(quint64 *device, QString *mount) const;
    bool writeRecord(quint64 device, const QString &mount) const;

    QString mRoot;
    QString mRecordPath;
};

} // namespace HSync

#pragma once

#include "base/habstractevent.h"
#include "confirm/confirmentries.h"
#include "error.h"

#include <QFileInfo>
#include <QPointer>
#include <memory>
#include <optional>

namespace hupl {
class uploadrequest;
class uploadstub;
} // namespace hupl

namespace HSync {

class HChecksumEvent;
class HUploadEvent;

// Settles one file that changed both on disk and on the service. The disk
// file's MD5 decides: equal to the service's, only the database row is
// brought up to date; different, both versions are kept. Normally the
// service's version is copied on the service under the file's conflict name
// and the disk version is uploaded under its own name; a copy an earlier try
// left (its upload failed) is found and not made again. When the row was
// downloading (or blocked), the disk version is first moved aside locally
// under the conflict name and uploaded, then the service's version comes
// down to the file's own name.
//
//   made --start--> checksum --match--> row updated --> completed
//     |  (upload race) --the echo of our upload--> completed
//                      |--file gone--> completed (failed)
//                      |--row downloading/blocked--> kept aside --upload--> download --> completed
//                      |--no row--> service's history --disk holds an older revision--> download --> completed
//                      |                                   +--otherwise--v
//                      +--otherwise--> names looked up --a copy holds that version--> upload --> completed
//                                             +--first free name--> server copy --reported--> upload
//                                                                        +--failed--> completed (failed;
//                                                                                     nothing uploaded)
class HConflictedFileEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HConflictedFileEvent(const QString &remotePath);
    ~HConflictedFileEvent() override;

    void setRemoteEntry(const ConfirmRemoteEntry &entry);
    // Made for a version the service reported while our upload of the file
    // ran: when that upload left the very same content, the report was only
    // its echo and nothing is done.
    void settleUploadRace() { mUploadRace = true; }

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &path) const override { return path == remotePath; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return conflictResult; }

    QString conflictLocalPath() const { return mConflictLocal; }

private slots:
    void checksumCompleted();
    void startHandlingConflict();
    void uploadCompleted();
    void downloadCompleted();
    void asideUploadCompleted();

private:
    void onServerCopyFinished(const std::shared_ptr<hupl::uploadrequest> &req, const Error &err);
    void updateRowFromDisk();
    // A new row for the disk file as the service's revision with that checksum.
    bool insertDiskRow(const QString &checksum, qint32 revision);
    void keepLocalAside();
    void startDownload();
    void startUpload(const QString &path, void (HConflictedFileEvent::*slot)());
    bool isEchoOfOurUpload();
    QString freeConflictLocalPath() const;
    // Without a row: the disk version may be one the service already keeps.
    void askServiceHistory(const QString &diskChecksum);
    // The conflict names are walked from the first until one holds the
    // service's version (kept, no copy) or is free here and on the service
    // (the copy goes there).
    void probeConflictName(const QString &candidate, int step);
    void conflictNameProbed(const QString &candidate, int step, const QByteArray &reply, const Error &error);
    bool holdsServiceVersion(const HSyncFile &row, const QString &localPath) const;
    void keepExistingCopy(const QString &candidate);
    void startServerCopy(const QString &candidate);

    static constexpr int MaxConflictNames = 1000;

    std::shared_ptr<hupl::uploadstub> uploader;
    bool conflictResult = false;
    bool uploadOk = false;
    bool serverCopyOk = false;
    QPointer<HUploadEvent> uploadEvent;
    QPointer<HChecksumEvent> checksumEvent;
    QPointer<HAbstractEvent> downloadEvent;
    QFileInfo fileInfo;
    QString remotePath;
    QString conflictPath;
    QString mConflictLocal;
    QString expectedChecksum;
    qint64 expectedModified = -1;
    qint64 expectedCreated = -1;
    qint64 expectedSize = -1;
    std::optional<qint32> expectedRevision;
    int mServerCopyId = -1;
    bool mCompleted = false;
    bool mUploadRace = false;
    bool mAskingHistory = false;
    bool mProbing = false;
};

} // namespace HSync

#pragma once

#include "base/habstractevent.h"
#include "error.h"
#include "queue/queuequestions.h"
#include "syncmanagermessage.h"

#include <QPointer>
#include <memory>

namespace Hftp {
class ModeListParser;
struct ModeListResult;
} // namespace Hftp
namespace HNote {
class HNotification;
}

namespace HSync {

// Brings a folder tree from the service into the sync folder: lists it
// ("mode=list"), makes every listed folder inside it known to the folder
// cache, and hands every listed file inside it to one inner download event,
// whose outcome is the restore's. Entries the listing names outside the
// restored folder are refused.
//
//   made --start--> listing --finished--> folders made, files collected
//                      |                      |--no file / failure--> eventCompleted (queued)
//                      |                      +--inner download runs--> its completion --> eventCompleted
//                      +--abortEvent: listing cancelled, inner download aborted, no completion
class HRestoreEvent : public HAbstractEvent, public DownloadCancelling
{
    Q_OBJECT

public:
    explicit HRestoreEvent(const HNote::HNotification &notification);
    HRestoreEvent(const QString &remotePath, const HUuid &uuid);
    ~HRestoreEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &path) const override;
    bool coversPathHook(const QString &path) const override;
    bool coversPathPair(const QString &from, const QString &to) const override;
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return mSucceeded; }

    bool cancelFilesUnder(const QString &path) override;
    QString localPath() const { return mLocalPath; }

public slots:
    void modelistresult(std::shared_ptr<Hftp::ModeListResult> listing, Error error);
    void gotFile(const SyncManagerMessage::SyncFile &file);
    void gotFolder(const QString &remotePath);
    void fileListingCompleted(bool success);
    void downloadCompleted();

private:
    // The local path of a listed entry inside the restored folder; empty
    // for the folder itself and for anything outside it.
    QString localPathInside(const QString &remotePath) const;

    std::unique_ptr<Hftp::ModeListParser> mListing;
    bool mSucceeded = false;
    // Files inside the folder that no download took.
    int mDropped = 0;
    QString mLocalPath;
    QString mRemotePath;
    QString mRemoteFolderPart;
    HUuid mUuid;
    QPointer<HAbstractEvent> mDownloadEvent;
};

} // namespace HSync

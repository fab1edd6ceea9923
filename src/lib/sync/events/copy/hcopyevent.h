#pragma once

#include "base/habstractevent.h"
#include "localcopy/hfilecopy.h"
#include "syncmanagermessage.h"

#include <QFutureWatcher>

namespace HSync {

// Fills a file of the sync folder by copying a local file with the same
// content instead of downloading it. Made and started by the download event,
// never queued. The copy runs on the global thread pool.
//
//   made --start--> copying (pool) --finished--> eventCompleted (result read)
//                      |
//                      +--abortEvent: waits for the copy, no completion
class HCopyEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    static const QString TemporarySuffix;

    HCopyEvent(const SyncManagerMessage::SyncFile &file, const QString &source, const QString &target);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool stillNeeded() override;
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &path) const override { return path == mTarget; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mResult.success; }

    SyncManagerMessage::SyncFile syncFile() const { return mFile; }
    CopyResult copyResult() const { return mResult; }
    QString sourcePath() const { return mSource; }

public slots:
    void copyResultFinishedAt(int t);
    void finishedCopying();

private:
    SyncManagerMessage::SyncFile mFile;
    QFutureWatcher<CopyResult> *mWatcher;
    qint64 mSize;
    quint32 mModified;
    qint32 mSpare = 0;
    QString mSource;
    QString mTarget;
    QString mChecksum;
    CopyResult mResult;
};

} // namespace HSync

#pragma once

#include "base/habstractevent.h"
#include "error.h"

namespace HSync {

// Creates on the service a folder the user created in the sync folder
// ("mkDir"). The folder is cached first and taken out again when the
// service refuses it.
//
//   made --stillNeeded (not cached as updated)--> started --mkDir posted--> reply --> eventCompleted
//     \--already cached and updated: skipped, counts as succeeded
class HLocalFolderAdded : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HLocalFolderAdded(const QString &path);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool stillNeeded() override;
    bool isLocalOrigin() const override { return true; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mSucceeded; }

    QString path() const { return mPath; }

public slots:
    void startAddingFolderToRemote();
    void finishEvent();

private:
    bool cachedAsUpdated() const;
    void added(const QByteArray &reply, Error error);

    // True until started: a skipped event did no harm.
    bool mSucceeded = true;
    QString mPath;
};

} // namespace HSync

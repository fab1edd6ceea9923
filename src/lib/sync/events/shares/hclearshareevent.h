#pragma once

#include "base/habstractevent.h"
#include "db/sharedfolder.h"

#include <QPointer>

#include <memory>

class HNetworkAccessManager;

namespace Hftp {
class ClearShareRequest;
}

namespace HSync {

// Ends a folder share that a local change made impossible (a shared folder
// moved into or around another share): the owner unshares it, a member
// leaves it. When the service agrees, what is left of the markers at the
// share's old place goes, and the delete of the old folder, which the share
// rules held back, is carried to the service by a local delete run here.
//
//   made --start--> request out --refused--> completed (failed)
//                       |        \--agreed--> local delete --its end--> completed
//                       +--abortEvent: request aborted, no completion
class HClearShareEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    HClearShareEvent(bool owner, const SharedFolder &share);
    ~HClearShareEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override { return 18; }
    bool isLocalOrigin() const override { return true; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mSucceeded; }

    const SharedFolder &share() const { return mShare; }

private slots:
    void requestFinished();
    void deleteEventCompleted();

private:
    void completeOnce();

    std::unique_ptr<HNetworkAccessManager> mAccess;
    QPointer<Hftp::ClearShareRequest> mRequest;
    HAbstractEvent *mDelete = nullptr;
    int mOwner;
    SharedFolder mShare;
    bool mSucceeded = false;
    bool mCompleted = false;
};

} // namespace HSync

/*
 * Ends a share in two steps: a network request to unshare or leave it, then a local delete event
 * for its old folder. start() sends the request, requestFinished() reads the answer and, when it
 * succeeded, clears the markers and starts the delete, and deleteEventCompleted() takes the
 * delete's outcome as this event's own. Both slots finish through completeOnce(). abortEvent()
 * cuts the chain at either step by setting mAborted and disconnecting, after which neither slot
 * acts.
 */
#include "shares/hclearshareevent.h"

#include "clearsharerequest.h"
#include "config/syncdata.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "shares/sharedfoldermanager.h"
#include "shares/sharedfoldermarkers.h"
#include "taskfactory.h"

#include <QDebug>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("ClearShareEvent"));
} // namespace

HClearShareEvent::HClearShareEvent(bool owner, const SharedFolder &share)
    : HAbstractEvent(QStringLiteral("ClearShareEvent"))
    , mOwner(owner ? 1 : 0)
    , mShare(share)
{
}

HClearShareEvent::~HClearShareEvent()
{
    // Disconnected before abort(), so a finished signal raised by the abort cannot reach an object
    // that is being destroyed.
    if (mRequest) {
        mRequest->disconnect(this);
        mRequest->abort();
        mRequest->deleteLater();
    }
    if (mDelete)
        mDelete->deleteLater();
    // After the request, whose reply belongs to it.
    if (mAccess)
        mAccess.release()->deleteLater();
}

// The wording follows the flag given at construction, while start() asks the share itself who owns
// it, so the text and the request can differ.
QString HClearShareEvent::describe() const
{
    return (mOwner ? QStringLiteral("REMOVE SHARE %1") : QStringLiteral("LEAVE SHARE %1"))
        .arg(mShare.toString());
}

bool HClearShareEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    const QString user = mContext && mContext->syncdata ? mContext->syncdata->username : QString();
    auto data = std::make_shared<Hftp::RemoveShareRequestData>();
    data->uuid = mShare.shareId();
    // Ownership as it stands now, not when the event was made.
    data->unshare = mShare.isOwner(user);
    // The share request sends through an access object of this thread, with
    // the program's certificate check, and its body is encoded there.
    mAccess = std::make_unique<HNetworkAccessManager>();
    mRequest = Hftp::start_task<Hftp::ClearShareRequest>(data, mAccess.get());
    connect(mRequest.data(), &Hftp::NetworkRequest::finished, this, &HClearShareEvent::requestFinished);
    return true;
}

void HClearShareEvent::requestFinished()
{
    Hftp::ClearShareRequest *request = mRequest.data();
    if (!request || mAborted)
        return;
    // A request that ended without a result object is judged by its lastError() instead.
    const Error error = request->result() ? request->result()->result : request->lastError();
    request->disconnect(this);
    // Deferred, because this slot runs inside the request's own signal.
    request->deleteLater();
    mRequest.clear();
    mSucceeded = error.code() == Error::NoError;
    if (!mSucceeded) {
        log.error(QStringLiteral("There was a problem clearing the share %1").arg(mShare.localPath()));
        completeOnce();
        return;
    }
    if (hasSharedFolderDotfile(mShare.localPath())) {
        if (mContext && mContext->shared_folders)
            mContext->shared_folders->clearSharedFolderMarkers(mShare.localPath());
        log.trace(QStringLiteral("Cleared dotfile for %1").arg(mShare.localPath()));
    }
    log.trace(QStringLiteral("Successfully cleared a share %1").arg(mShare.localPath()));
    log.trace(QStringLiteral("Since we ate the normal delete event we should redo it now"));
    const auto factory = SyncEventFactory::installed();
    SyncEvent *made = factory ? factory->localDelete(mShare.localPath()) : nullptr;
    // The cast gives null both when there is no factory or event and when the event is of another
    // kind; only the latter leaves something for the delete below, which accepts null.
    mDelete = qobject_cast<HAbstractEvent *>(made);
    if (!mDelete) {
        delete made;
        log.error(QStringLiteral("Unable to redo the delete of %1").arg(mShare.localPath()));
        mSucceeded = false;
        completeOnce();
        return;
    }
    // Connected before start(), so a delete that completes at once is still noticed.
    connect(mDelete, &HAbstractEvent::eventCompleted, this, &HClearShareEvent::deleteEventCompleted);
    mDelete->start();
}

void HClearShareEvent::deleteEventCompleted()
{
    if (!mDelete || mAborted)
        return;
    mSucceeded = mDelete->succeeded();
    mDelete->disconnect(this);
    mDelete->deleteLater();
    mDelete = nullptr;
    completeOnce();
}

// Lets just the first completion through, whichever path reaches it.
void HClearShareEvent::completeOnce()
{
    if (mCompleted)
        return;
    mCompleted = true;
    completeLater();
}

bool HClearShareEvent::abortEvent()
{
    qDebug() << "bool __thiscall HSync::HClearShareEvent::abortEvent(void)";
    // The queue frees the event at once: a reply arriving later must find nothing.
    mAborted = true;
    if (mRequest) {
        mRequest->disconnect(this);
        mRequest->abort();
    }
    if (mDelete) {
        mDelete->disconnect(this);
        // On true, mDelete stays set and the destructor frees the child. On false, the child
        // outlives this event, so mDelete is cleared to keep the destructor off it.
        if (!mDelete->abortEvent()) {
            // Still finishing: it frees itself when it has.
            HAbstractEvent *child = mDelete;
            connect(child, &HAbstractEvent::eventCompleted, child, &QObject::deleteLater);
            mDelete = nullptr;
        }
    }
    return true;
}

} // namespace HSync

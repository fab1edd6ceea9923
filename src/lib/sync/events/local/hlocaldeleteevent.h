#pragma once

#include "base/habstractevent.h"
#include "error.h"

#include <QFileInfo>

namespace HSync {

// Deletes on the service what the user deleted in the sync folder ("dl" for
// a file, "dlDir" for a folder) and, once the service confirms, forgets the
// file's row or the folder's cache entry.
//
//   made --isValid (path still gone)--> started --dl/dlDir posted--> reply --> eventCompleted
//                                          |                          |
//                                          +--path is back: done, ok  +--abortEvent: cancelled, no completion
class HLocalDeleteEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HLocalDeleteEvent(const QString &path);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return true; }
    bool isValid() const override;
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mSucceeded; }

    // The path lies inside the deleted one.
    bool covers(const QString &path) const;
    QString path() const { return mPath; }

public slots:
    void startDeleting();
    void finishEvent();

private:
    void deleted(const QByteArray &reply, Error error, bool folder, const QString &target);
    bool isAtOrAboveRoot(const QString &path) const;

    QString mPath;
    QFileInfo mFileInfo;
    bool mSucceeded = false;
};

} // namespace HSync

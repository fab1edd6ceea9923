#pragma once

#include "base/habstractevent.h"
#include "confirm/confirmentries.h"

#include <QSet>
#include <QString>

namespace HSync {

// Asks, without the service, whether the sync database and the disk still
// agree; the verdict is succeeded(). Changes nothing anywhere. A sync root
// that is missing or on another drive does not agree.
//
//   made --start--> comparing (queued, synchronous) --> compared --queued--> eventCompleted
class HConfirmLocalStateEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HConfirmLocalStateEvent(const HUuid &notificationUuid);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return true; }
    HUuid uuid() const override { return notificationUuid; }
    bool succeeded() const override { return compared; }

private slots:
    void startComparing();
    void loadFilesystemData();
    void loadDatabaseData();

private:
    void walk(const QString &folder);

    bool compared = false;
    HUuid notificationUuid;
    QSet<QString> diskFolderSet;
    QSet<QString> dbFolderSet;
    QSet<ConfirmLocalEntry> dbFileSet;
    QSet<ConfirmLocalEntry> diskFileSet;
};

} // namespace HSync

#pragma once

#include "abstractmanager.h"

#include <QString>

// Turns the "view" and "share" commands of Explorer into signals of the
// backup engine and announces started and stopped backup folders.
class TaskManagerProxy : public AbstractManager
{
    Q_OBJECT

public:
    TaskManagerProxy();
    ~TaskManagerProxy() override;

signals:
    void RequestShareFolder(QString path);
    void RequestOpenViewOnline(QString path);

protected slots:
    void handleMessages() override;

private:
    void announce(int folderId, int event);
};

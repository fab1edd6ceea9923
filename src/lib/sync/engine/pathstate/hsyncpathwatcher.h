#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace HSync {

struct hsynccontext;

// What Explorer's overlay shows for a local path right now: the files sync
// events work on and the files in error, combined with the blocked
// operations, the folder cache and the sync database. One per session,
// sync thread only.
class HSyncPathWatcher : public QObject
{
    Q_OBJECT

public:
    enum SyncState : int { NoState = 0, Working = 1, InSync = 2, InError = 3 };
    // The overlay protocol's values.
    enum OverlayState : int {
        OverlayNone = 0,
        OverlayUpdated = 1,
        OverlayWorking = 2,
        OverlayExcluded = 3,
        OverlayError = 4
    };

    explicit HSyncPathWatcher(std::shared_ptr<hsynccontext> context);
    ~HSyncPathWatcher() override;

    int pathSyncState(const QString &path) const;
    int overlayState(const QString &path) const;

signals:
    void pathStateChanged(QString path);

public slots:
    void addWorkingFile(QString filepath);
    void removeWorkingFile(QString filepath);
    void addErrorFile(QString filepath);
    void removeErrorFile(QString filepath);

private slots:
    void folderStateChanged(QString path);

private:
    std::weak_ptr<hsynccontext> m_context;
    QSet<QString> m_working;
    QSet<QString> m_errors;
};

} // namespace HSync

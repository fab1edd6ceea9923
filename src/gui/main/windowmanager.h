#pragma once

#include "guimodels.h"

#include <QObject>
#include <QPointer>

#include <memory>

class DownloadQueueWidget;
class HNetworkAccessManager;
class QWidget;
class RevisionDownloadSink;
class StartupWindow;
class TransformWidget;
class UploadErrorWidget;
class hcGui;

namespace Hftp {
class stub;
}

// Owns the main window and the secondary windows: each is made on the first
// request to show it, raised on every later one, and closed and deleted
// when the application stops.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    WindowManager(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access,
        const GuiModels &models = GuiModels(), const QString &dataFolder = QString(),
        QObject *parent = nullptr);
    ~WindowManager() override;

    // The windows while they exist.
    hcGui *mainWindow() const;
    UploadErrorWidget *uploadErrorWindow() const;
    TransformWidget *syncProblemWindow() const;
    DownloadQueueWidget *downloadQueueWindow() const;
    StartupWindow *startupWindow() const;
    // Where the restore page's downloads go, also for a window made later.
    void setRevisionDownloadSink(RevisionDownloadSink *sink);

signals:
    void pauseToggled();
    void linkActivated(QString url);

public slots:
    void showMainWindow();
    void showUploadErrors();
    void showSyncProblems();
    void showDownloadQueues();
    // The start-up phase (StartupMode): phase 1 shows the start-up window, others close it.
    void setStartupMode(int mode);
    void setPaused(bool paused);
    void setUseBits(bool bits);
    void stop();

private:
    void raise(QWidget *window);

    std::shared_ptr<Hftp::stub> m_api;
    HNetworkAccessManager *m_access;
    GuiModels m_models;
    QString m_dataFolder;
    bool m_paused = false;
    bool m_bits = true;
    RevisionDownloadSink *m_restoreSink = nullptr;
    QPointer<hcGui> m_window;
    QPointer<UploadErrorWidget> m_uploadErrors;
    QPointer<TransformWidget> m_syncProblems;
    QPointer<DownloadQueueWidget> m_downloadQueues;
    QPointer<StartupWindow> m_startup;
};

#pragma once

#include "count.h"
#include "guimodels.h"

#include <QPointer>
#include <QWidget>

class HCSystemTray;
class QColor;
class QLabel;
class QPushButton;

// The first page: what the client is doing now, its problems, and pause.
// Once it follows the tray, its first line tells the tray's state.
class StatusPage : public QWidget
{
    Q_OBJECT

public:
    StatusPage(const GuiModels &models, QWidget *parent = nullptr);

    // The state shown from now on is the tray's; may be null.
    void followTray(HCSystemTray *tray);

    QLabel *stateLabel() const { return m_state; }
    QLabel *folderLabel() const { return m_folders; }
    QLabel *uploadLabel() const { return m_upload; }
    QLabel *downloadLabel() const { return m_download; }
    QPushButton *backupProblemsButton() const { return m_backupProblems; }
    QPushButton *syncProblemsButton() const { return m_syncProblems; }
    QPushButton *pauseButton() const { return m_pause; }

signals:
    void pauseToggled();
    void showBackupProblems();
    void showSyncProblems();
    void showDownloadQueues();

public slots:
    // A settled state: the button offers the other one and can be clicked.
    void setPaused(bool paused);
    // A passing state (the engines stopping or starting): its text, and
    // whether a click is taken; the next setPaused ends it.
    void setPauseButtonState(const QString &text, bool enabled);
    void setUseBits(bool bits) { m_bits = bits; }
    void uploadProgress(Count completed, Count total, qlonglong bps);
    void downloadProgress(Count completed, Count total, qlonglong bps);
    void refreshProblems();

private:
    void refreshState();

    // The icon in the tray's colour, which its "colour" property names.
    void showColour(const QColor &colour);

    GuiModels m_models;
    QPointer<HCSystemTray> m_tray;
    QLabel *m_icon;
    QLabel *m_state;
    QLabel *m_folders;
    QLabel *m_upload;
    QLabel *m_download;
    QPushButton *m_backupProblems;
    QPushButton *m_syncProblems;
    QPushButton *m_pause;
    bool m_paused = false;
    bool m_bits = true;
    bool m_uploading = false;
    bool m_downloading = false;
};

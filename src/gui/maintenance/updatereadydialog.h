#pragma once

#include "update/clientversion.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// Tells the user that a newer version is downloaded and offers to restart
// into it now or later. Every way out (either button, the window's close
// box) calls the callback once, with true for "restart now", and deletes
// the dialog. Two process-wide values let the shell avoid a second dialog
// and wait before offering again.
class UpdateReadyDialog : public QWidget
{
    Q_OBJECT

public:
    using Callback = std::function<void(bool restartNow)>;

    UpdateReadyDialog(const ClientVersion &version, const QString &productName, Callback callback,
        QWidget *parent = nullptr);
    ~UpdateReadyDialog() override;

    // Seconds since 1970 (UTC) when a dialog was last made or destroyed.
    static qint64 dialogTime();
    // True from a dialog's construction to its destruction.
    static bool isDialogOpen();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_updateButton_clicked();
    void on_cancelButton_clicked();

private:
    void buildForm();
    void answer(bool restartNow);

    QLabel *m_superLabel = nullptr;
    QLabel *m_countdownLabel = nullptr;
    QWidget *m_countDownWidget = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QTimer *m_countdown = nullptr;
    Callback m_callback;
    bool m_answered = false;
};

#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

// Clicks a button that opens a modal folder dialog and cancels the dialog
// at once. Gives the folder the dialog opened in, or an empty text when
// no dialog showed within 10 s (the dialog is then closed, so a test never
// hangs on it).
inline QString folderDialogStart(QAbstractButton *button)
{
    QString startFolder;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (clock.elapsed() > 10000) {
                poll.stop();
                QApplication::closeAllWindows();
            }
            return;
        }
        poll.stop();
        startFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    poll.start(20);
    button->click();
    return startFolder;
}

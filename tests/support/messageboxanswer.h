#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

// Answers the next application-modal message box as a user would: notes
// what it says, saves a picture of it beside the test program and presses
// the button labelled answer (Escape when answer is empty). A box that
// never shows is given up on after ten seconds, and every window closed so
// that a waiting exec() returns and the test can fail.
struct MessageBoxAnswer
{
    QString text;
    QString informative;
    QStringList buttons;
    bool shown = false;
    // How it looked: the buttons narrower than their text, whether it shows
    // an icon, and whether it lies inside its screen's free area.
    QStringList cutButtons;
    bool hasIcon = false;
    bool insideScreen = false;

    void answerNext(const QString &answer, const QString &picture)
    {
        auto *poll = new QTimer;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QObject::connect(poll, &QTimer::timeout, [this, poll, clock, answer, picture] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                if (clock->elapsed() > 10000) {
                    QApplication::closeAllWindows();
                    poll->deleteLater();
                }
                return;
            }
            poll->stop();
            poll->deleteLater();
            shown = true;
            text = box->text();
            informative = box->informativeText();
            buttons.clear();
            cutButtons.clear();
            hasIcon = !box->iconPixmap().isNull();
            insideScreen = box->screen()->availableGeometry().contains(box->frameGeometry());
            QAbstractButton *pressed = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                buttons << button->text();
                if (button->width() < button->minimumSizeHint().width())
                    cutButtons << button->text();
                if (button->text() == answer)
                    pressed = button;
            }
            box->grab().save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + picture);
            if (pressed)
                pressed->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        poll->start(20);
    }
};

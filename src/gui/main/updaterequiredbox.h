#pragma once

#include <QMessageBox>

class QPushButton;

// Tells the user that this version may no longer be used and offers the
// update. It does not block the program: "Not now" only closes it, and it
// comes back with the main window.
class UpdateRequiredBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit UpdateRequiredBox(QWidget *parent = nullptr);

    void setTexts(const QString &text, const QString &informative);

    QPushButton *updateButton() const { return m_update; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *quitButton() const { return m_quit; }

signals:
    void updateClicked();
    void quitClicked();

private:
    QPushButton *m_update;
    QPushButton *m_later;
    QPushButton *m_quit;
};

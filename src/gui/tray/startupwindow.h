#pragma once

#include <QWidget>

class QLabel;

// Shown while the client prepares itself at start-up, for example while it
// takes over the data of an older client.
class StartupWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StartupWindow(QWidget *parent = nullptr);

    QLabel *title() const { return m_title; }
    QLabel *text() const { return m_text; }

public slots:
    // The start-up phase (StartupMode); phase 1 is the migration of an older client.
    void setStartupMode(int mode);

private:
    QLabel *m_title;
    QLabel *m_text;
};

#pragma once

#include "update/clientversion.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

// What is installed, and whether a newer version waits. The update button
// shows only while the version found by the last check is newer than this
// one; it runs the shell's update function.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(const QString &productName, const ClientVersion &current, QWidget *parent = nullptr);

    void setAvailable(const ClientVersion &available, std::function<void()> update);

    QLabel *versionLabel() const { return m_version; }
    QLabel *availableLabel() const { return m_available; }
    QPushButton *updateButton() const { return m_update; }
    QPushButton *closeButton() const { return m_close; }

private:
    QString m_product;
    ClientVersion m_current;
    std::function<void()> m_updateFunction;
    QLabel *m_version;
    QLabel *m_available;
    QPushButton *m_update;
    QPushButton *m_close;
};

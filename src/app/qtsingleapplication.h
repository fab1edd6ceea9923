#pragma once

#include <QApplication>
#include <QString>

class InstanceLock;
class QLocalServer;

// The program's single-instance guard. The first process of a user holds a
// lock file and listens on a local socket, both in the private runtime
// folder; a later one finds the lock taken and can send the first a text.
//
//   constructed --lock taken--> primary (listens, messageReceived)
//        |
//        +--lock held by a live process--> secondary (isRunning, sendMessage)
//        |
//        +--runtime folder refuses the lock--> refused (isRefused, refusal)
//
// The instance is named after the program's path, so two installations do
// not see each other. A Close event (the session asking the program to end)
// is not obeyed by itself but handed on as external_quit_called.
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(int &argc, char **argv, bool guiEnabled = true);
    ~QtSingleApplication() override;

    // Another process of this program holds the instance.
    bool isRunning() const { return !m_primary && m_refusal.isEmpty(); }
    // The lock could be neither taken nor found held (a read-only runtime
    // folder); refusal says why.
    bool isRefused() const { return !m_refusal.isEmpty(); }
    QString refusal() const { return m_refusal; }
    // Hands message to the running instance; false when it could not be delivered in time.
    bool sendMessage(const QString &message, int timeout = 5000);
    // Brings the active window forward, when there is one.
    void activateWindow();

    // The socket and lock file names for a program path, in folder.
    static QString instanceName(const QString &programPath);

signals:
    void external_quit_called();
    void messageReceived(QString message);

protected:
    bool event(QEvent *event) override;

private:
    void acceptConnection();

    QString m_socketPath;
    InstanceLock *m_lock = nullptr;
    QString m_refusal;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};

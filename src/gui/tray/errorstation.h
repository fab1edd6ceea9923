#pragma once

#include "accountinfo.h"
#include "error.h"

#include <QObject>
#include <QString>

#include <functional>

// Turns account-wide problems (a locked account, a deleted device) into what
// the user sees and into requests to stop or start the engines. The
// application carries the requests out and runs the after-function.
//
//   clear --read or termination lock--> locked (stop_everything)
//   clear --write lock--> write-locked (engines keep reading)
//   locked / write-locked --lock cleared--> clear (start_everything)
class errorstation : public QObject
{
    Q_OBJECT
public:
    using after_func = std::function<void()>;

    explicit errorstation(const QString &dataFolder, QObject *parent = nullptr);

    // The account error in force (no code when there is none).
    Error error() const { return m_error; }
    QString dataFolder() const { return m_dataFolder; }

    void report_lock_error(const Error &error, const Harvo::AccountInfo &info);
    void device_deleted();

signals:
    void start_everything(errorstation::after_func after);
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void kill_application();

private:
    QString m_dataFolder;
    Error m_error;
    bool m_deviceDeleted = false;
};

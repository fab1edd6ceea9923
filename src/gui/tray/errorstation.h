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
//   device deleted --> stopped, reset offered --Reset--> stop_everything(reset)
class errorstation : public QObject
{
    Q_OBJECT
public:
    using after_func = std::function<void()>;

    explicit errorstation(const QString &dataFolder, QObject *parent = nullptr);

    // The account error in force (no code when there is none).
    Error error() const { return m_error; }
    QString dataFolder() const { return m_dataFolder; }

    // Shows the reset offer and calls back with the answer (true: reset);
    // the default is a message box that does not block the event loop.
    using reset_prompt = std::function<void(std::function<void(bool)>)>;

    void report_lock_error(const Error &error, const Harvo::AccountInfo &info);
    void device_deleted();
    void setResetPrompt(reset_prompt prompt) { m_prompt = std::move(prompt); }
    // What a "Reset" answer runs once everything is closed; tests watch it.
    void setResetAction(after_func action) { m_resetAction = std::move(action); }

signals:
    void start_everything(errorstation::after_func after);
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void kill_application();

private:
    QString m_dataFolder;
    Error m_error;
    bool m_deviceDeleted = false;
    reset_prompt m_prompt;
    after_func m_resetAction;
};

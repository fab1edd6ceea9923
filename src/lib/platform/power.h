#pragma once

#include <QObject>

// Power events and sleep prevention.
namespace platform {

class Power : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Keeps the system awake (true) or lets it sleep again (false); false
    // when the request could not be made.
    virtual bool setSleepInhibited(bool inhibited) = 0;

signals:
    void suspending();
    void resumed();
};

// The process-wide source, made on first use: logind over the system bus where
// it runs, otherwise a NullPower that never fires.
Power *power();

// Tests install a source of their own (not owned); nullptr goes back to the
// system's. Install it before the first component connects to power().
void setPower(Power *replacement);

} // namespace platform

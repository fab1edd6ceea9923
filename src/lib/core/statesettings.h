#pragma once

#include <QObject>
#include <QString>

namespace Harvo {

// What the state hub needs of the settings store, which lives in a higher
// library. The application implements it over its settings store. The
// getters are called from any thread.
class StateSettings : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~StateSettings() override;

    virtual bool isPaused() const = 0;
    virtual bool isSetupCompleted() const = 0;
    virtual QString userName() const = 0;
    virtual bool notifyOnCompletedTransfer() const = 0;

signals:
    void setupComplete();
    void pausedChanged(bool paused);
};

} // namespace Harvo

#pragma once

#include "accountinfo.h"
#include "error.h"
#include "traymessage.h"

#include <QObject>
#include <QString>

#include <functional>

namespace Harvo {

class StateSettings;

// The process-wide state hub: the client's state bits and the account record
// under one lock. Setters may be called from any thread; a change is
// announced only when a value really changes, as a signal queued to the
// hub's thread. Before a hub exists readers answer false or empty and
// setters answer false.
class ApplicationState : public QObject
{
    Q_OBJECT

public:
    enum StateBit : quint64 {
        SynchingBit = 64,
        NetConnectedBit = 128,
        AccountLockedBit = 256,
        PausedBit = 512,
    };

    // The first hub becomes the instance; a second one logs and stays unused.
    explicit ApplicationState(QObject *parent = nullptr);
    explicit ApplicationState(StateSettings *settings, QObject *parent = nullptr);
    ~ApplicationState() override;

    static ApplicationState *instance();

    static AccountInfo accountInfo();
    static bool setAccountInfo(AccountInfo info);
    static bool setAccountLocked(bool locked);
    static bool setNetConnected(bool connected);
    static bool setSynching(bool synching);

    static bool isNetConnected();
    static bool isPaused();
    // The account record's write lock, not the account-locked bit.
    static bool isAccountLocked();
    static Error lockError();
    static Error deviceState() { return lockError(); }
    static bool isSetupCompleted();
    // The account line of the tray and the main window.
    static QString accountText(const QString &name);
    static void postTrayMessage(TrayMessage message);

    // Called with a new device name; the application stores it in the
    // client context and the settings.
    static void setDeviceNameHandler(std::function<void(const QString &)> handler);

signals:
    void DeviceDeleted();
    void NewTrayMessage(Harvo::TrayMessage message);
    void SetupCompleted();
    void AccountInfoChanged(Harvo::AccountInfo info);
    void AccountLocked();
    void AccountUnlocked();
    void ApplicationPaused();
    void ApplicationResumed();
    void ClearedCSIDError();
    void NetConnected();
    void NetDisconnected();
    void MountpointCountChanged(int count);
    void StoppedSynching();
    void StartedSynching();

public slots:
    void DeviceNameChanged(QString devicename);

private slots:
    void setPaused(bool paused);
    void _SetupCompleted();

private:
    static StateSettings *hubSettings();
    using Signal = void (ApplicationState::*)();
    static bool changeBit(Signal setSignal, Signal clearSignal, quint64 bit, bool set);
    bool changeStateBits(quint64 bit, bool set);
    void post(Signal signal);

    quint64 m_bits = 0;
    AccountInfo m_info;
    StateSettings *m_settings = nullptr;
};

} // namespace Harvo

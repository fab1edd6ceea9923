#pragma once

#include "error.h"
#include "publishsubscribe.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QVariant>

// The bus node that recognises the failures that concern the whole backup
// engine (credentials refused, network gone, account locked, device deleted),
// reduces each to one kind of stop reason and asks the coordinator to stop
// the managers, once per kind until the coordinator clears the queue when it
// starts the engine again. It also announces changes of the account's lock
// state on the bus.
//
//   kind not queued --report--> queued, stopManagers(kind)
//   kind queued --report--> ignored (logged)
//   any --clearQueued--> nothing queued
class ExceptionManager : public PublishSubscribe
{
    Q_OBJECT

public:
    enum Kind {
        AuthenticationError = 1,
        AccountLocked = 2,
        AccountWriteLocked = 3,
        ServerConnectionError = 4,
        NetworkDownError = 5,
        DeviceDeleted = 6,
        SpuriousTransition = 255,
    };

    // A stop reason. The two numbers, the hash and the list are compared
    // only for kind 255; value is a bool for kind 4 and empty otherwise.
    struct ExceptionInfo
    {
        ExceptionInfo() = default;
        explicit ExceptionInfo(int kind)
            : kind(kind)
        {
        }
        // Kinds 0-3, 5 and 6 are equal by kind; other kinds are never equal.
        bool operator==(const ExceptionInfo &other) const;

        qint32 first = 0;
        qint32 second = 0;
        QVariantHash hash;
        QVariantList list;
        int kind = 0;
        QVariant value;
    };

    explicit ExceptionManager(QObject *parent = nullptr);
    ~ExceptionManager() override;

    void clearQueued();
    // Publishes the change on the bus (command 3 locked, 4 unlocked).
    void setLockState(int state, Error err);
    int lockState() const { return m_lockState; }
    static QString info_name(int kind);

signals:
    void startManagers();
    void stopManagers(ExceptionManager::ExceptionInfo info);
    void locked(Error err);

public slots:
    void connectionStateChanged(bool connected);
    void deviceDeleted();
    void accountLocked();
    void credentialsRequested();

protected:
    void handleMessages() override;

private:
    bool queue(const ExceptionInfo &info);
    void handleDownloadMessage(const Message &message);
    void handleNetworkMessage(const Message &message);

    QSet<ExceptionInfo> m_queued;
    int m_lockState = 0;
};

uint qHash(const ExceptionManager::ExceptionInfo &info, uint seed = 0);

Q_DECLARE_METATYPE(ExceptionManager::ExceptionInfo)

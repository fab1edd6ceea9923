#pragma once

#include "error.h"

#include <QObject>

class HNetworkAccessManager;
namespace Hftp {
class GetTask;
}

// The start's read of the account: one request for the user record, whose
// answer says how the start goes on. A readable record that lists this
// computer becomes the account info the state hub holds, and the start
// goes on with the account's read lock, if any; a record that does not list
// it means the computer was removed; a refused sign-in (HTTP 401) and every
// other failure go on with their error, an unreadable record with one of its
// own. Each read answers with exactly one signal. Main thread only.
class StartAccountRead : public QObject
{
    Q_OBJECT
public:
    explicit StartAccountRead(HNetworkAccessManager *network, QObject *parent = nullptr);

    // Reads the record of the settings' user.
    void start();

signals:
    // The start goes on with err: none, the account's read lock, or why the read failed.
    void read(Error err);
    // The service refused the sign-in.
    void refused(Error err);
    // The account no longer lists this computer.
    void deviceRemoved();

private:
    void finished(Hftp::GetTask *task);

    HNetworkAccessManager *m_network;
};

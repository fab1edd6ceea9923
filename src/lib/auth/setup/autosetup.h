#pragma once

#include "error.h"
#include "setup/autosetupconfig.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class HNetworkAccessManager;

namespace Hftp {
class stub;
}

namespace hauth {

class authstore;
class heldrecords;
class store;

// Whether another unattended set-up is running (its marker in the private
// temporary folder); a found marker is removed.
bool isAutosetupRunning();
QString autosetup_marker_path();

// Sets a computer up without the sign-in program, for an installer: checks
// the record, signs in with the record's legacy token, and only once that
// stands erases the settings and the data folder; then reads the account,
// creates the device, adds the default backup folders, sets up the sync
// folder and marks set-up completed. A refused record (a mistyped password)
// leaves an existing installation as it was. Ends the event loop with the
// exit code of the step that failed:
//   0 done, 1 token, 2 sync set-up, 3 sync state, 4 device, 5 account,
//   6 OpenID configuration, 7 backup folders, 8 record, 9 data folder.
//
//   run --> startcreatetoken --> (erase) --> setupaccount --> startsetupbackup
//       --> startaddbackupfolders --> startsetupsync --> succeed
//   (any step) --> fail(code)
//
// The record comes as the program argument, or from standard input when the
// argument is "-" (so the secret stays out of the process list).
class autosetup : public QObject
{
    Q_OBJECT

public:
    explicit autosetup(const QByteArray &recordArgument, QObject *parent = nullptr);
    // Stops the sign-in thread and the API client's threads.
    ~autosetup() override;

    // 0: started, the event loop must run; 8: bad record; 9: data folder.
    int run();

    // The client's data folder, found without recording the choice in the
    // settings (app_dir_path would, before anything may be written).
    static QString data_folder();

public slots:
    void startcreatetoken();
    void setupaccount();
    void startsetupbackup();
    void startaddbackupfolders();
    void startsetupsync();

private:
    void succeed();
    void fail(const QString &message, int code);
    void end(int code);
    int reset_data_folder();
    // Erases the old installation once the new sign-in stands; its records
    // then go to the new one's storage.
    int erase_installation();

    QByteArray m_argument;
    std::shared_ptr<HNetworkAccessManager> m_access;
    std::shared_ptr<Hftp::stub> m_stub;
    std::shared_ptr<store> m_store;
    std::shared_ptr<autosetupconfig> m_config;
    std::shared_ptr<authstore> m_authstore;
    std::shared_ptr<heldrecords> m_held;
    QString m_deviceName;
    bool m_ended = false;
};

} // namespace hauth

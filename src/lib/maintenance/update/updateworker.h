#pragma once

#include "channel.h"
#include "clientversion.h"
#include "count.h"
#include "error.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class HNetworkAccessManager;
class QFile;
class QNetworkReply;

namespace platform {
class ProgramLauncher;
}
namespace Hftp {
class CheckUpdateTask;
}

// The network and file work of the self-updater, in a thread of its own.
// It fetches the channel, downloads the installer and the update script
// into the private download folder (keeping files already there with the
// right MD5), and installs by running exactly the files it verified.
//
//   idle --start_check--> checking --task ends--> idle (done; empty on any failure,
//          a switched-off network included: the access layer renews itself)
//   idle --start_download--> downloading --both files end--> idle (downloadCompleted)
//   idle --start_update--> verify both files --> launch --> quit
//                               '-- mismatch / launch fails --> idle (installFailed)
class UpdateWorker : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        // PEM public key the manifest must be signed with; empty: no signature check.
        QByteArray signingKey;
        // Runs the update script; the platform's own when null.
        std::shared_ptr<platform::ProgramLauncher> launcher;
        // Ends the program once the installer runs; quits the event loop when empty.
        std::function<void()> quit;
        // The interpreter of the update script.
        QString shell = QStringLiteral("/bin/sh");
        int checkTimeoutSecs = 15;
        // A file whose download stays silent this long fails (the start waits for the outcome).
        int silenceLimitMs = 60000;
    };

    UpdateWorker(const QString &brandId, const QString &channel, const QString &downloadFolder,
        const QByteArray &userAgent, const ClientVersion &current, const Config &config,
        QObject *parent = nullptr);
    ~UpdateWorker() override;

signals:
    void downloadProgress(Count c, Count t);
    void downloadCompleted(Hftp::Channel c, Error err);
    void done(Hftp::Channel c);
    void installFailed(Error err);

public slots:
    void start_download(Hftp::Channel channel);
    void start_check();
    void start_update();

private slots:
    void finished(int id);

private:
    struct Transfer;

    HNetworkAccessManager *network();
    void fetch(const Hftp::ChannelEntry &entry, const QString &path);
    void transferEnded(Transfer *transfer);
    void complete(const Hftp::Channel &channel);
    Error verifiedForInstall() const;

    QString m_brandId;
    QString m_channel;
    QString m_folder;
    QByteArray m_userAgent;
    ClientVersion m_current;
    Config m_config;
    std::unique_ptr<HNetworkAccessManager> m_network;
    bool m_downloaded = false;
    bool m_downloading = false;
    Hftp::Channel m_lastChannel;
    Hftp::Channel m_pending;
    QString m_installerPath;
    QString m_scriptPath;
    Count m_completed;
    Count m_total;
    Count m_failed;
};

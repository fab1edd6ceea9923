#pragma once

#include "error.h"
#include "link/messages.h"
#include "setupform.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineView;
class defaultfolderwidget;

namespace entryway {
struct ChallengeRequest;
}

namespace hauth {
class httpserver;
class openidcconfig;
} // namespace hauth

struct backup_folder
{
    QString name;
    QString path;
};
Q_DECLARE_METATYPE(backup_folder)
Q_DECLARE_METATYPE(QList<backup_folder>)
Q_DECLARE_METATYPE(login_ipc::setup_sync_request_data)
Q_DECLARE_METATYPE(std::shared_ptr<hauth::openidcconfig>)

// The window of the sign-in program: signs an account in (embedded view or
// system browser, with the loopback callback server), names the computer,
// picks default backup folders and the sync folder. Every step that changes
// the account is a signal for the link; the main program's answer comes back
// through a public slot, and only the answer the wizard waits for acts.
// The completion callback runs once.
//
//   Welcome(0)|Reauth(7) --sign in--> Loading(2) --first page load--> WebView(1)
//   Welcome|WebView --browser link--> Loading "Waiting for login hint from browser"
//   any --callback accepted--> Loading "Configuring session" --login ok--> BackupInfo(3) | done (reauth)
//                                                            --login error--> Welcome|Reauth
//   BackupInfo --GOT IT--> Backup(4) --NEXT, valid name--> Loading --device, folders ok--> SyncInfo(5)
//   Backup <--device or folder error-- Loading
//   SyncInfo --GOT IT--> Sync(6) --START ticked, valid--> Loading --sync ok--> done, hidden
//   Sync --START unticked--> done, hidden;   any --window closed--> done(Cancelled)
class SetupDialog : public QWidget
{
    Q_OBJECT

public:
    using done_fn = std::function<void(Error)>;

    SetupDialog(std::shared_ptr<login_ipc::app_settings> settings, QWidget *parent = nullptr);
    ~SetupDialog() override;

    void set_done_callback(done_fn fn) { m_done = std::move(fn); }
    void set_openid_config(std::shared_ptr<hauth::openidcconfig> cfg, bool valid);

    int current_page() const;
    const SetupForm &form() const { return m_ui; }
    hauth::httpserver *callback_server() const { return m_server.get(); }
    std::shared_ptr<entryway::ChallengeRequest> current_request() const { return m_request; }

    // The standard folders offered for backup: display name to path, only
    // folders that exist.
    static QMap<QString, QString> default_backup_folders();

public slots:
    void login_response(Error err, QString errorbuttonurl, QStringList devicenames);
    void device_created(Error err);
    void added_backup_folders(Error err);
    void setup_sync(Error err);

signals:
    void add_backup_folders_request(QList<backup_folder> folders);
    void device_create_request(QString device_name, QString display_name);
    void login_request(std::shared_ptr<hauth::openidcconfig> cfg, QString code);
    void setup_sync_request_please(login_ipc::setup_sync_request_data req);
    void quit();
    void need_new_config();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_4_clicked();
    void on_pushButton_5_clicked();
    void on_pushButton_6_clicked();
    void on_pushButton_7_clicked();
    void on_reauthbutton_clicked();
    void on_checkBox_stateChanged(int arg1);

private:
    enum class Awaiting { Nothing, Login, Device, Folders, Sync };
    enum class Asked { Nothing, Embedded, Browser };

    void go_to_page(int index);
    void sign_in_pressed(bool welcomePage);
    void start_web_login();
    void start_browser_login();
    bool prepare_request();
    void on_callback_request(const QString &method, const QString &path, const QVariantMap &params);
    void request_backup_folders();
    void request_sync_setup(const QString &path);
    bool validate_sync_folder(const QString &path);
    void open_error_url();
    bool expect(Awaiting what, const char *answer);
    void finish(const Error &err);
    void hide_web_view();
    void setup_texts();
    void setup_styles();
    void setup_images();
    QUrl provider_url() const;
    QString product() const;

    std::shared_ptr<login_ipc::app_settings> m_settings;
    QString m_startFolder;
    Error m_lockError;
    QString m_errorButtonUrl;
    QList<defaultfolderwidget *> m_folderRows;
    QMap<int, QString> m_pageTitles;
    std::shared_ptr<entryway::ChallengeRequest> m_request;
    QWebEngineView *m_webView = nullptr;
    std::shared_ptr<hauth::httpserver> m_server;
    done_fn m_done;
    bool m_finished = false;
    std::shared_ptr<hauth::openidcconfig> m_config;
    bool m_configReady = false;
    Asked m_loginAsked = Asked::Nothing;
    Awaiting m_awaiting = Awaiting::Nothing;
    QMetaObject::Connection m_urlChangeWatch;
    QMetaObject::Connection m_loadWatch;
    QStringList m_deviceNames;
    bool m_reauthorisation = false;
    SetupForm m_ui;
};

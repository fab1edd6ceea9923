#pragma once

#include "error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace hauth {
class openidcconfig;
}

// The JSON bodies of the link's messages. Readers take the top-level object
// of a payload (anything else reads as an empty object) and missing keys
// read as empty, false or 0.
namespace login_ipc {

QJsonObject parse_payload(const QByteArray &payload);
QByteArray to_payload(const QJsonObject &object);

struct app_settings
{
    QString whitelabel_shortname;
    QString whitelabel_syncfolder_clsid;
    QString whitelabel_syncfolder_name;
    QString whitelabel_link_color;
    QString settings_cid;
    QString settings_language;
    QString settings_sync_folder_location;
    QString settings_sync_database_path;
    QString settings_local_device_name;
    QString upgradeurl;
    QString appdatadir;
    bool settings_syncfolder_should_check_capabilities = false;
    bool settings_initialsetup = false;

    QJsonObject to_json() const;
    static app_settings from_json(const QJsonObject &o);
};

struct login_request_data
{
    std::shared_ptr<hauth::openidcconfig> cfg;
    QString code;

    QJsonObject to_json() const;
    static login_request_data from_json(const QJsonObject &o);
};

struct login_response_data
{
    Error error;
    QString url;
    QStringList devices;

    QJsonObject to_json() const;
    static login_response_data from_json(const QJsonObject &o);
};

struct create_device_request_data
{
    QString devicename;
    QString displayname;

    QJsonObject to_json() const;
    static create_device_request_data from_json(const QJsonObject &o);
};

struct add_backup_folders_request_data
{
    QList<QPair<QString, QString>> folders; // (name, path)

    QJsonObject to_json() const;
    static add_backup_folders_request_data from_json(const QJsonObject &o);
};

struct setup_sync_request_data
{
    QString remote;
    QString local;
    QString appdata;
    QString username;
    QString databasepath;

    QJsonObject to_json() const;
    static setup_sync_request_data from_json(const QJsonObject &o);
};

// {"error": <Error>} of the create-device, backup-folder and sync answers.
QJsonObject error_response(const Error &error);
Error error_of(const QJsonObject &o);

} // namespace login_ipc

/*
 * Converts the login link's messages between C++ records and JSON objects. A sender calls to_json
 * and then to_payload; the receiver calls parse_payload and then the matching from_json. The two
 * directions share nothing but the key strings, so a key must be changed in both at once. Reading
 * is lenient: a missing field becomes an empty or false value instead of an error.
 */
#include "link/messages.h"

#include "records/jsonfields.h"
#include "records/openidcconfig.h"

#include <QJsonArray>

namespace login_ipc {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers can't tell
// either from a field sent empty.
QString text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

QJsonObject parse_payload(const QByteArray &payload)
{
    return hauth::parse_object(payload);
}

QByteArray to_payload(const QJsonObject &object)
{
    return hauth::to_indented(object);
}

// The two settings flags are written as JSON booleans, the form from_json needs to read them back.
QJsonObject app_settings::to_json() const
{
    return QJsonObject {
        { QStringLiteral("whitelabel_shortname"), whitelabel_shortname },
        { QStringLiteral("whitelabel_syncfolder_clsid"), whitelabel_syncfolder_clsid },
        { QStringLiteral("whitelabel_syncfolder_name"), whitelabel_syncfolder_name },
        { QStringLiteral("whitelabel_link_color"), whitelabel_link_color },
        { QStringLiteral("settings_cid"), settings_cid },
        { QStringLiteral("settings_language"), settings_language },
        { QStringLiteral("settings_sync_folder_location"), settings_sync_folder_location },
        { QStringLiteral("settings_sync_database_path"), settings_sync_database_path },
        { QStringLiteral("settings_local_device_name"), settings_local_device_name },
        { QStringLiteral("upgradeurl"), upgradeurl },
        { QStringLiteral("appdatadir"), appdatadir },
        { QStringLiteral("settings_syncfolder_should_check_capabilities"),
            settings_syncfolder_should_check_capabilities },
        { QStringLiteral("settings_initialsetup"), settings_initialsetup },
    };
}

app_settings app_settings::from_json(const QJsonObject &o)
{
    app_settings s;
    s.whitelabel_shortname = text(o, "whitelabel_shortname");
    s.whitelabel_syncfolder_clsid = text(o, "whitelabel_syncfolder_clsid");
    s.whitelabel_syncfolder_name = text(o, "whitelabel_syncfolder_name");
    s.whitelabel_link_color = text(o, "whitelabel_link_color");
    s.settings_cid = text(o, "settings_cid");
    s.settings_language = text(o, "settings_language");
    s.settings_sync_folder_location = text(o, "settings_sync_folder_location");
    s.settings_sync_database_path = text(o, "settings_sync_database_path");
    s.settings_local_device_name = text(o, "settings_local_device_name");
    s.upgradeurl = text(o, "upgradeurl");
    s.appdatadir = text(o, "appdatadir");
    // toBool accepts only a JSON boolean: the string "true" or the number 1 reads as false.
    s.settings_syncfolder_should_check_capabilities
        = o.value(QLatin1String("settings_syncfolder_should_check_capabilities")).toBool();
    s.settings_initialsetup = o.value(QLatin1String("settings_initialsetup")).toBool();
    return s;
}

QJsonObject login_request_data::to_json() const
{
    // A null cfg is sent as an empty object, so writing the message does not need a configuration.
    return QJsonObject { { QStringLiteral("code"), code },
        { QStringLiteral("cfg"), cfg ? cfg->to_json() : QJsonObject() } };
}

login_request_data login_request_data::from_json(const QJsonObject &o)
{
    login_request_data r;
    r.code = text(o, "code");
    // Creates a configuration even when "cfg" is missing, so a null cfg does not come back as null
    // after a round trip.
    r.cfg = std::make_shared<hauth::openidcconfig>(o.value(QLatin1String("cfg")).toObject());
    return r;
}

QJsonObject login_response_data::to_json() const
{
    return QJsonObject { { QStringLiteral("error"), error.toJson() }, { QStringLiteral("url"), url },
        { QStringLiteral("devices"), QJsonArray::fromStringList(devices) } };
}

login_response_data login_response_data::from_json(const QJsonObject &o)
{
    login_response_data r;
    // Uses the same "error" key as error_response, so a reply holding nothing but an error can be
    // read here too, with an empty url and no devices.
    r.error = error_of(o);
    r.url = text(o, "url");
    // An element that is not a string becomes an empty entry, which keeps the number and order of
    // the devices.
    for (const QJsonValue &v : o.value(QLatin1String("devices")).toArray())
        r.devices << v.toString();
    return r;
}

QJsonObject create_device_request_data::to_json() const
{
    return QJsonObject { { QStringLiteral("devicename"), devicename },
        { QStringLiteral("displayname"), displayname } };
}

create_device_request_data create_device_request_data::from_json(const QJsonObject &o)
{
    // The values are matched by position, not by name. Both are strings, so swapping them, or the
    // fields in the struct, would still compile and mix up the names.
    return { text(o, "devicename"), text(o, "displayname") };
}

QJsonObject add_backup_folders_request_data::to_json() const
{
    QJsonArray array;
    // Each pair holds the name first and the path second: ("Docs", "/data/docs") becomes an object
    // with "name" set to "Docs" and "path" to "/data/docs".
    for (const auto &f : folders)
        array.append(
            QJsonObject { { QStringLiteral("name"), f.first }, { QStringLiteral("path"), f.second } });
    return QJsonObject { { QStringLiteral("folders"), array } };
}

add_backup_folders_request_data add_backup_folders_request_data::from_json(const QJsonObject &o)
{
    add_backup_folders_request_data r;
    for (const QJsonValue &v : o.value(QLatin1String("folders")).toArray()) {
        // An element that is not an object turns into an empty one and adds a pair of empty
        // strings, so entries are not checked here.
        const QJsonObject f = v.toObject();
        r.folders.append({ text(f, "name"), text(f, "path") });
    }
    return r;
}

QJsonObject setup_sync_request_data::to_json() const
{
    return QJsonObject { { QStringLiteral("remote"), remote }, { QStringLiteral("local"), local },
        { QStringLiteral("appdata"), appdata }, { QStringLiteral("username"), username },
        { QStringLiteral("databasepath"), databasepath } };
}

setup_sync_request_data setup_sync_request_data::from_json(const QJsonObject &o)
{
    // Five strings matched by position; keep this order in step with the struct's fields.
    return { text(o, "remote"), text(o, "local"), text(o, "appdata"), text(o, "username"),
        text(o, "databasepath") };
}

QJsonObject error_response(const Error &error)
{
    return QJsonObject { { QStringLiteral("error"), error.toJson() } };
}

// Without an "error" object in the message, Error::fromJson is given an empty one, so its handling
// of that decides what a reply without the key means.
Error error_of(const QJsonObject &o)
{
    return Error::fromJson(o.value(QLatin1String("error")).toObject());
}

} // namespace login_ipc

/*
 * Turns the installer's Base64 text into a set-up record and answers questions about it. Parsing
 * is lenient: a key that is absent or not a string becomes an empty value, and missing() then
 * names the required ones, so callers need both checks before using the record.
 */
#include "setup/autosetupconfig.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace hauth {

bool autosetupconfig::from_base64(const QByteArray &base64, autosetupconfig *out)
{
    // Characters outside the Base64 alphabet are skipped, not reported, so the JSON test below is
    // what rejects a garbled text. out is written only on success.
    const QByteArray json = QByteArray::fromBase64(base64.trimmed());
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    autosetupconfig c;
    c.email = o.value(QLatin1String("email")).toString();
    c.token = o.value(QLatin1String("token")).toString();
    c.device_name = o.value(QLatin1String("device-name")).toString();
    // An absolute path loses its redundant parts: "/home/u/../u/Sync/" becomes "/home/u/Sync".
    const QString sync = o.value(QLatin1String("sync-folder")).toString();
    // A relative one is kept as given, for the set-up to refuse with its reason.
    c.sync_folder = QDir::isAbsolutePath(sync) ? QDir::cleanPath(sync) : sync;
    const QJsonValue folders = o.value(QLatin1String("default-folders"));
    if (folders.isArray()) {
        for (const QJsonValue &v : folders.toArray()) {
            const QString keyword = v.toString();
            if (!keyword.isEmpty())
                c.default_folders << keyword;
        }
    }
    *out = c;
    return true;
}

QStringList autosetupconfig::missing() const
{
    QStringList keys;
    if (email.isEmpty())
        keys << QStringLiteral("email");
    if (token.isEmpty())
        keys << QStringLiteral("token");
    return keys;
}

QByteArray autosetupconfig::describe() const
{
    // An empty token stays visibly empty, so the log tells it from a redacted one.
    QJsonObject o { { QStringLiteral("email"), email },
        { QStringLiteral("token"), token.isEmpty() ? QString() : QStringLiteral("<redacted>") },
        { QStringLiteral("device-name"), device_name } };
    if (!default_folders.isEmpty())
        o.insert(QStringLiteral("default-folders"), QJsonArray::fromStringList(default_folders));
    if (!sync_folder.isEmpty())
        o.insert(QStringLiteral("sync-folder"), sync_folder);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QStringList autosetupconfig::folder_paths() const
{
    QStringList paths;
    // Case matters, so "Documents" is dropped; order and repeats are kept.
    for (const QString &keyword : default_folders) {
        QStandardPaths::StandardLocation location;
        if (keyword == QLatin1String("documents"))
            location = QStandardPaths::DocumentsLocation;
        else if (keyword == QLatin1String("pictures"))
            location = QStandardPaths::PicturesLocation;
        else if (keyword == QLatin1String("desktop"))
            location = QStandardPaths::DesktopLocation;
        else
            continue;
        QString path = QStandardPaths::writableLocation(location);
        // The set-up cuts a folder's name out after the last forward slash, so backslashes must be
        // gone by then.
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

} // namespace hauth

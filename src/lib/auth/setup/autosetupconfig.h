#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace hauth {

// The record an installer hands to the unattended set-up (Base64 of JSON).
struct autosetupconfig
{
    QString email;
    QString token;
    QString device_name;
    QStringList default_folders;
    // Where the sync folder goes ("sync-folder", an absolute path; a
    // relative one is kept as given and refuses the record); empty keeps
    // the default place in the home folder.
    QString sync_folder;

    // False when the text is not Base64 of a JSON object.
    static bool from_base64(const QByteArray &base64, autosetupconfig *out);
    // The keys the set-up cannot do without ("email", "token") that are
    // missing or empty; a record with any is refused before anything is erased.
    QStringList missing() const;
    // The indented JSON for the log, with the token redacted.
    QByteArray describe() const;
    // Folder keywords ("documents", "pictures", "desktop") as the user's own
    // folders; unknown keywords and folders that do not resolve are dropped.
    QStringList folder_paths() const;
};

} // namespace hauth

/*
 * Turns the number of a failed operation's kind into a short line and a longer explanation. Both
 * functions are pure lookups without shared state, and a number without an entry gives a text that
 * names it, so a new kind still shows something. A kind added to one switch needs its entry in the
 * other.
 */
#include "blocktexts.h"

#include <QObject>

namespace blocktexts {

QString shortText(int action, const QString &product)
{
    switch (action) {
    case 1:
        // The English literals in this file are also the keys of the translations. Changing even
        // one letter makes the lookup miss, and the text then appears in English until the
        // translations are updated.
        return QObject::tr("Failed to delete file.");
    case 2:
        return QObject::tr("Failed to delete folder.");
    case 3:
        return QObject::tr("Failed to uploaded file.");
    case 4:
        // The name is filled in after translation, so one translated text serves for any product
        // name.
        return QObject::tr("Your %1 account is full.").arg(product);
    case 5:
    case 6:
        return QObject::tr("Failed to download file.");
    case 7:
    case 9:
        return QObject::tr("The drive of this folder is missing.");
    case 10:
        return QObject::tr("There is no free space on the device.");
    case 11:
        return QObject::tr("The sync database cannot be opened.");
    default:
        return QObject::tr("Unknown error %1").arg(action);
    }
}

// The results with links are HTML and need a label that shows rich text. Arguments a kind has no
// use for are ignored.
QString longText(int action, const QString &product, const QString &supportUrl, const QString &upgradeUrl)
{
    switch (action) {
    case 1:
        return QObject::tr(
            "The file couldn't be deleted. It's possible that the file is open in a different "
            "program running on your computer. If you close the program %1 should be able to delete "
            "the file..")
            .arg(product);
    case 2:
        return QObject::tr(
            "The folder couldn't be deleted. It's possible it contains a file that it's open in a "
            "different program running on your computer. If you close the program %1 should be able "
            "to delete the folder..")
            .arg(product);
    case 3:
        return QObject::tr(
            "The file couldn't be uploaded. The upload will be re-tried automatically. If the problem "
            "persists, <a href=\"%1\">contact support</a>.")
            .arg(supportUrl.toHtmlEscaped());
    // The address is escaped because it stands inside a quoted href, where a bare quote or
    // ampersand would break the link. Passing both values to one arg() call fills them in a single
    // pass, so a "%2" inside the product name would not be replaced by the address.
    case 4:
        return QObject::tr(
            "Your %1 account is full and you need to upgrade your subscription to continue uploading "
            "files. Go to your <a href=\"%2\">account settings</a> to upgrade.")
            .arg(product, upgradeUrl.toHtmlEscaped());
    case 5:
        return QObject::tr(
            "Failed to download the file from server. The download will be re-tried automatically. "
            "If the problem persists, <a href=\"%1\">contact support</a>.")
            .arg(supportUrl.toHtmlEscaped());
    case 6:
        return QObject::tr(
            "Failed to download the file from server. It's possible that the file is temporary "
            "unavailable, and the download will be re-tried automatically. If the problem persists, "
            "<a href=\"%1\">contact support</a>.")
            .arg(supportUrl.toHtmlEscaped());
    case 7:
    case 9:
        return QObject::tr(
            "The folder is missing, or a drive that holds none of its synced files is in its place. Nothing "
            "is deleted: %1 waits until the folder is back and then syncs it again.")
            .arg(product);
    case 10:
        return QObject::tr(
            "Failed to download file because your device/hard drive is full. The file will not be "
            "downloaded until you free up enough space for the file.");
    // One arg() call replaces both places marked %1 with the product name.
    case 11:
        return QObject::tr(
            "Sync has stopped because its database cannot be opened. %1 tries again by itself. If this "
            "stays, "
            "check that the drive of the data folder works, has free space and can be written, or reset %1 "
            "in its settings to set sync up again.")
            .arg(product);
    default:
        return QStringLiteral("Unknown error %1").arg(action);
    }
}

} // namespace blocktexts

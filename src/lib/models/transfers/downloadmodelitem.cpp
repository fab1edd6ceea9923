/*
 * Turns the state number of a download into the translated text DownloadModel shows, looked up
 * again on each call, so that text fetched after a language change comes in the new language.
 */
#include "downloadmodelitem.h"

#include <QCoreApplication>

QString DownloadModelItem::stateText(int state)
{
    switch (state) {
    case Queued:
        return QCoreApplication::translate("", "Queued...");
    case Confirming:
        return QCoreApplication::translate("", "Confirming");
    case Downloading:
        return QCoreApplication::translate("", "Downloading...");
    case Failed:
        return QCoreApplication::translate("", "Error...");
    case AuthError:
        return QCoreApplication::translate("", "AuthError");
    case Completed:
        return QCoreApplication::translate("", "Completed!");
    default:
        return QString();
    }
}

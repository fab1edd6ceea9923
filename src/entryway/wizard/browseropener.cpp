/*
 * Asks the policy first and the desktop second, logging just the scheme of a refused address; true
 * means the desktop took the address.
 */
#include "browseropener.h"

#include "urlpolicy.h"

#include <QDesktopServices>

bool open_in_system_browser(const QUrl &url, const QUrl &provider)
{
    if (!entryway::may_open_in_browser(url, provider)) {
        qWarning("refused to open an address of scheme [%s] in the browser", qPrintable(url.scheme()));
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        qWarning("the system browser could not be started");
        return false;
    }
    return true;
}

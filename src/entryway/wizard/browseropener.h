#pragma once

#include <QString>
#include <QUrl>

// Opens an address in the system browser, the address itself rather than a
// redirect page on disk: nothing of a sign-in request is left in a file.
// Only what may_open_in_browser allows is opened; false otherwise.
bool open_in_system_browser(const QUrl &url, const QUrl &provider);

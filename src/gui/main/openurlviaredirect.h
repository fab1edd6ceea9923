#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opens url in the user's browser through a local page that redirects to it
// at once (some browsers drop a long URL passed on their command line). The
// page lives in the program's private temporary folder, its texts escaped;
// only http and https URLs are opened. Returns false when nothing was opened.
bool openUrlViaRedirect(const QUrl &url, const QString &title);

// Where the pages are opened; tests record instead of starting a browser.
using UrlOpener = std::function<bool(const QUrl &)>;
void setUrlOpener(UrlOpener opener);

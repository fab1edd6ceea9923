/*
 * Accepts https for any host, and plain http only when the provider uses http too, with equal host
 * (ignoring case) and equal port (default 80).
 */
#include "urlpolicy.h"

namespace entryway {

bool may_open_in_browser(const QUrl &url, const QUrl &provider)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && provider.isValid() && provider.scheme() == url.scheme()
        && provider.host().compare(url.host(), Qt::CaseInsensitive) == 0 && provider.port(80) == url.port(80);
}

} // namespace entryway

#pragma once

#include <QUrl>

// Which addresses the wizard hands to a browser: https ones, and the sign-in
// provider's own origin (a provider on a test or demo machine may speak plain
// http). Anything else (file:, javascript:, a local program's handler) an
// answer from outside could slip in is refused.
namespace entryway {

bool may_open_in_browser(const QUrl &url, const QUrl &provider);

} // namespace entryway

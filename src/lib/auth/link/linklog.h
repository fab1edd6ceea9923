#pragma once

#include <QLoggingCategory>

// The link's framing lines; debug is off unless the logging rules enable
// "ipc.debug" (one line per frame and per write would drown everything else).
Q_DECLARE_LOGGING_CATEGORY(lcLink)

#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

// Types that travel between the callers' stubs and the API worker thread.
namespace Hftp {

// The id of one call of the API worker, unique across all stubs.
typedef int hftp_worker_id;

// Query items (or form fields) of one request.
typedef QHash<QString, QString> QStringHash;

// Registers the queued-call argument types once per process; safe from any thread.
void register_worker_metatypes();

} // namespace Hftp

// QHash<QString, QString> is a Qt meta type of its own; the typedef name is
// registered as an alias so that queued calls can name it.

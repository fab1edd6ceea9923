#pragma once

#include "records/autherror.h"
#include "records/hauthconfig.h"
#include "records/openidcconfig.h"
#include "records/registration.h"
#include "records/token.h"

#include <QMetaType>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<hauth::token>)
Q_DECLARE_METATYPE(std::shared_ptr<hauth::registration>)
Q_DECLARE_METATYPE(std::shared_ptr<hauth::error>)
Q_DECLARE_METATYPE(std::shared_ptr<hauth::openidcconfig>)

namespace hauth {
// Registers the records' meta types for queued calls; harmless to repeat.
void register_record_metatypes();
} // namespace hauth

/*
 * Makes the record types known to Qt by name at run time.
 */
#include "records/metatypes.h"

namespace hauth {

void register_record_metatypes()
{
    // Queued connections look types up by the text in the signature, so these names carry the full
    // namespace.
    qRegisterMetaType<std::shared_ptr<hauth::token>>("std::shared_ptr<hauth::token>");
    qRegisterMetaType<std::shared_ptr<hauth::registration>>("std::shared_ptr<hauth::registration>");
    qRegisterMetaType<std::shared_ptr<hauth::error>>("std::shared_ptr<hauth::error>");
    qRegisterMetaType<std::shared_ptr<hauth::openidcconfig>>("std::shared_ptr<hauth::openidcconfig>");
    qRegisterMetaType<hauth::hauthconfig>("hauth::hauthconfig");
}

} // namespace hauth

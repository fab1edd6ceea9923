#pragma once

#include "error.h"
#include "errors/handlederror.h"
#include "records/uploadrequest.h"
#include "records/uploadtypes.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <memory>

namespace hupl {

// A handler the uploader offers failed requests to, on the uploader thread.
// A handler that claims a request keeps it until it hands it back.
class error_handler
{
public:
    virtual ~error_handler();
    // (claimed, the stage the file's row shows while it waits)
    virtual QPair<bool, Action> handle(uploadrequest_ptr request, Error error) = 0;
    // The requests it is done with; empties its store of them.
    virtual QList<handled_error_ptr> take_due() = 0;
    // Gives up a kept request: it comes back cancelled.
    virtual bool drop(upload_id_t id) = 0;
    virtual int drop_tag(tag_t tag) = 0;
    virtual QString name() const = 0;
};

using error_handler_ptr = std::shared_ptr<error_handler>;

} // namespace hupl

Q_DECLARE_METATYPE(hupl::error_handler_ptr)

#pragma once

#include "error.h"
#include "records/uploadrequest.h"

#include <memory>

namespace hupl {

// A request an error handler hands back: ok to try again, or failed.
struct handled_error
{
    explicit handled_error(uploadrequest_ptr request)
        : ok(true)
        , request(std::move(request))
    {
    }
    handled_error(uploadrequest_ptr request, Error error)
        : error(std::move(error))
        , ok(false)
        , request(std::move(request))
    {
    }

    Error error;
    bool ok;
    uploadrequest_ptr request;
};

using handled_error_ptr = std::shared_ptr<handled_error>;

} // namespace hupl

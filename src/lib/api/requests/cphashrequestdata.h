#pragma once

#include <memory>

namespace Hftp {

// The backup engine's record of one copy-by-checksum request. The request
// carries it unchanged; the engine derives its own record from it.
struct CphashRequestData
{
    virtual ~CphashRequestData() = default;
};

} // namespace Hftp

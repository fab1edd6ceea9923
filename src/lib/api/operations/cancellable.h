#pragma once

#include "hftptypes.h"

#include <memory>
#include <utility>
#include <vector>

namespace Hftp {

class stub;

// The handle of one or more stub calls; cancel() aborts them all, once.
//   active (calls held) --cancel()--> spent (nothing held; later cancel() only warns)
class cancellable
{
public:
    explicit cancellable(std::shared_ptr<stub> owner);
    cancellable(std::shared_ptr<stub> owner, hftp_worker_id id);

    void cancel();
    // One cancel() of this handle also aborts the other's calls. Calls added
    // to a spent handle are aborted at once: their owner has given up.
    void add(const std::shared_ptr<cancellable> &other);

    bool isSpent() const { return !m_stub; }
    std::vector<hftp_worker_id> ids() const;

private:
    std::shared_ptr<stub> m_stub;
    // Merged handles may come from other stubs, so each id keeps its own.
    std::vector<std::pair<std::shared_ptr<stub>, hftp_worker_id>> m_calls;
};

} // namespace Hftp

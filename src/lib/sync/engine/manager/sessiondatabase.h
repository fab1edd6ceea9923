#pragma once

#include "error.h"

#include <memory>

namespace HDao {
class HSyncDatabase;
}

namespace HSync {

class syncdata;

// The sync database as a session's start opens it. One that is gone,
// emptied or broken knows nothing: it is made anew, and the full
// confirmation fills it from the folder and the service. Broken is SQLite's
// verdict: a file damaged inside still opens, and would read as an empty tree.
class SessionDatabase
{
public:
    enum class Rebuild { None, Unreadable, MissingOrEmpty };

    // Loads d's database into *database; a broken one is kept aside (its
    // name logged) and a new one made in its place, told by *rebuilt.
    static Error open(
        const std::shared_ptr<syncdata> &d, std::shared_ptr<HDao::HSyncDatabase> *database, Rebuild *rebuilt);
    // As for a new sync folder: nothing is known, so nothing is deleted.
    // Logs why, forgets the last confirmed notification and tells the user.
    static void startAnew(syncdata &d, Rebuild why);

private:
    static Error setAside(const syncdata &d);
};

} // namespace HSync

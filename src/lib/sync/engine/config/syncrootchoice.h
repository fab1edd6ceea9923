#pragma once

#include <QString>

namespace HSync {

class syncdata;

// Whether a start may take the settings' folder as its sync root. The
// settings name a folder; only the state file in it, or the sync database,
// tells whether it is this account's sync folder. A start that wrote a new
// state file into any folder would rename and upload whatever it holds.
//
//   refused folder (syncRootRefusal)                 --> Refused
//   state file of these settings                     --> Matching
//   state file of another folder, account or remote  --> Refused
//   no usable state file, folder missing or empty    --> Adopt (the set-up's case;
//                                                        a missing root is the root check's)
//   no usable state file, database knows the root    --> Adopt (state file lost)
//   no usable state file, anything else              --> Refused
class SyncRootChoice
{
public:
    enum Verdict { Matching, Adopt, Refused };

    static SyncRootChoice judge(const syncdata &settings);

    Verdict verdict = Refused;
    // Why a folder is refused, for the log and the user.
    QString reason;

private:
    static bool databaseKnowsRoot(const syncdata &settings);
};

} // namespace HSync

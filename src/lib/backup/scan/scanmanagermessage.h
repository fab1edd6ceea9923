#pragma once

#include <QString>

// Payload of the scan engine's bus messages. The action codes double as the
// row states of the scan database.
class ScanManagerMessage
{
public:
    enum Action {
        None = 0,
        Added = 1,
        Removed = 2,
        CancelUpload = 3,
        RemovePersisted = 4,
        Updated = 5,
        Persisted = 6,
        PersistedError = 7,
        CancelUpdate = 8,
    };

    // "ScanManagerMessage::Added", or "invalid action".
    static QString actionName(int action);
};

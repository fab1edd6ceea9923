#pragma once

#include "error.h"

#include <QObject>

// The client reset: returns this installation to its first-run state. The
// full reset removes the sync folder's shell entry and signs out through the
// token store first; the helper step alone ends this client by its process
// id, removes the older client's database and the settings, and starts it
// fresh (ResetPlan).
//
//   doReset --> signing out --signed out, or no answer within the limit--> startResetScript
class resetHarvoEvent : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Main thread.
    static void doReset();
    // How long doReset waits for the sign-out before it goes on (tests shorten it).
    static void setSignOutLimitMs(int ms);
};

// Starts the helper; the client is ended by it. An error when nothing was started.
Error startResetScript();

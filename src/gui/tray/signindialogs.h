#pragma once

// The two questions a sign-in session puts to the user, as application-modal
// message boxes without a parent. The session itself holds no widgets; the
// application hands it these.
class SignInDialogs
{
public:
    // The sign-in program crashed: true to start it again, false to quit.
    static bool askRestartAfterCrash();
    // A re-authentication signed into another account; returns once the
    // user has closed the notice, before the client resets.
    static void showAccountSwitchNotice();
};

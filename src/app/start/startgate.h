#pragma once

#include <functional>

// The start gate: the first start-up waits for two answers, in either order:
// the update check's first answer (passed once any sign-in or set-up it asks
// for is done) and the sign-in component's load of the stored token.
//
//   update answered --(sign-in / set-up)--> update passed --.
//                                                            +--> open
//   token loaded ----------------------------------------------'
// Each of the two that finds the other there opens the gate.
class StartGate
{
public:
    explicit StartGate(std::function<void()> open);

    // True for the update check's first answer only; the later ones are offers.
    bool takeUpdateAnswer();
    void passUpdate();
    // The set-up wizard signed the computer in: its token is good.
    void passSetUp();
    void tokenLoaded(bool ok);

    bool tokenOk() const { return m_tokenOk; }

private:
    std::function<void()> m_open;
    bool m_updateAnswered = false;
    bool m_updatePassed = false;
    bool m_tokenOk = false;
    bool m_tokenLoaded = false;
};

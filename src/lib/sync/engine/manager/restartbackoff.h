#pragma once

namespace HSync {

// The waits before the full confirmation is tried again after a failure:
// the first is the shortest, each failure in a row doubles the next up to
// the longest, and a good confirmation starts again from the shortest.
class RestartBackoff
{
public:
    RestartBackoff(int minMs, int maxMs);

    // The wait for this restart; the one after it is twice as long.
    int take();
    void reset() { m_nextMs = m_minMs; }
    int nextMs() const { return m_nextMs; }

private:
    int m_minMs;
    int m_maxMs;
    int m_nextMs;
};

} // namespace HSync

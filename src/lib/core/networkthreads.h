#pragma once

#include <QList>

#include <functional>

// Qt ends a network manager's worker thread in the background: deleting the
// manager waits for the thread's loop, not for the thread, whose OpenSSL
// state the system's thread exit frees afterwards. A process that leaves in
// that moment tears OpenSSL down under that thread (and a leak checker finds
// its state owned by nobody), so deleting managers that sent requests waits
// for their threads to be gone.
namespace networkthreads {

// The network threads now alive.
QList<qint64> alive();

// Runs remove (which deletes `managers` managers that sent requests) and
// then waits, at most limitMs, until as many of the network threads alive
// before it have ended. False when they did not in time.
bool removeAndWait(int managers, const std::function<void()> &remove, int limitMs = 2000);

} // namespace networkthreads

#pragma once

// Qt's HTTP client writes a request's head and its body separately, with
// Nagle's algorithm on, and keeps its sockets to itself. Against a server's
// delayed acknowledgement every such request then waits for one (about 40 ms
// on Linux) before its body leaves. This turns Nagle's algorithm off on the
// process's own TCP sockets that still have it: the sockets Qt opened for
// earlier requests, which it keeps alive for the next ones.
namespace platform {

// Returns how many sockets it changed. One fstat per open descriptor, a
// socket option call only for TCP sockets: run it where a connection may be
// new, not for every request.
int setLowDelayOnTcpSockets();

} // namespace platform

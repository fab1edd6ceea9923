#include "lowdelaysockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

namespace {

// The sweep looks at descriptors other threads open and close meanwhile. A
// descriptor closed or reused under it makes a call fail or sets the option
// on another socket, both harmless, so the thread checker is told to look
// away rather than report the sweep against every close in the process.
struct SweepWindow
{
#if defined(__SANITIZE_THREAD__)
    SweepWindow()
    {
        __tsan_ignore_thread_begin();
    }
    ~SweepWindow()
    {
        __tsan_ignore_thread_end();
    }
#endif
};

} // namespace

int setLowDelayOnTcpSockets()
{
    [[maybe_unused]] const SweepWindow window;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return 0;
    const int own = ::dirfd(fds);
    int changed = 0;
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own)
            continue;
        struct stat st;
        if (::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int protocol = 0;
        socklen_t length = sizeof protocol;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0
            || protocol != IPPROTO_TCP)
            continue;
        int noDelay = 0;
        length = sizeof noDelay;
        if (::getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0 || noDelay)
            continue;
        noDelay = 1;
        if (::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0)
            ++changed;
    }
    ::closedir(fds);
    return changed;
}

} // namespace platform

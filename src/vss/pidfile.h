#pragma once

#include <QString>

// The pid file of the running service. The service holds a lock on it for
// as long as it runs, so a second instance sees the first and leaves, and
// the control commands (-t, -p, -r) read the pid of the one that runs.
//
//   free --acquire--> held (locked, pid written) --release--> free (file removed)
//     |
//     +--acquire--> Running (another instance holds the lock) | Refused (not our file)
class PidFile
{
public:
    enum Outcome { Acquired, Running, Refused };

    PidFile() = default;
    PidFile(const PidFile &) = delete;
    PidFile &operator=(const PidFile &) = delete;
    ~PidFile();

    static QString path();

    // Takes the file for this process; problem says what to tell the user
    // otherwise.
    Outcome acquire(QString *problem);
    void release();

    // The pid of the running service of this user; 0 when there is none.
    static qint64 runningPid();

private:
    int m_fd = -1;
};

#pragma once

#include <QLockFile>
#include <QString>

// The lock file that makes the first process of a user the running
// instance. Only a lock held by a live process means that another instance
// runs; a lock that cannot be made or taken over (a read-only or unwritable
// runtime folder, a full disk) is a refusal, told apart by errno, with its
// reason.
//
//   acquire --made--> primary
//           --held by a live process--> held
//           --left by a dead process--> removed, made again --> primary
//           --the folder refuses it, or has no room for it--> refused (reason)
class InstanceLock
{
public:
    enum State { Primary, Held, Refused };

    explicit InstanceLock(const QString &path);
    // Lets the lock go when it is ours.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    State acquire();
    State state() const { return m_state; }
    // Why a refused lock could not be taken, for the user.
    QString refusal() const { return m_refusal; }
    QString path() const { return m_path; }

private:
    State refuse(int errorNumber);

    QString m_path;
    QLockFile m_lock;
    State m_state = Held;
    QString m_refusal;
};

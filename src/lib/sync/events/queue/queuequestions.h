#pragma once

#include <QString>

namespace HSync {

// Questions the queue asks of particular kinds; each kind that answers them
// implements the interface beside its event base.

// The full state confirmation (type 12).
class ConfirmationCoverage
{
public:
    virtual ~ConfirmationCoverage() = default;
    virtual bool uploadCovers(const QString &path) const = 0;
    virtual bool pendingDeleteCovers(const QString &path) const = 0;
};

// Download (3) and restore (8) events.
class DownloadCancelling
{
public:
    virtual ~DownloadCancelling() = default;
    // Marks the files below path cancelled; true when none is left cancelled.
    virtual bool cancelFilesUnder(const QString &path) = 0;
};

// The remote-delete event (6).
class RemoteDeleteTarget
{
public:
    virtual ~RemoteDeleteTarget() = default;
    virtual QString localPath() const = 0;
};

} // namespace HSync

#pragma once

#include "error.h"

#include <QObject>

#include <memory>

namespace HSync {

class syncdata;

// Prepares a new sync folder before sync first starts on it: the old sync
// database and sync-state file go, a fresh database gets the root folder
// row, the local folder is made if needed and the sync-state file written.
// Runs in the caller's thread while sync is stopped. It removes only the
// database file and its journal, WAL and SHM siblings; a folder at the
// database path is refused, never deleted. Whatever it opened is closed
// again before it returns, success or not.
class SyncSetup : public QObject
{
    Q_OBJECT

public:
    explicit SyncSetup(QObject *parent = nullptr);

public slots:
    Error start(std::shared_ptr<HSync::syncdata> config);
};

} // namespace HSync

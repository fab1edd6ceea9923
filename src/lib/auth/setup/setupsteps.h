#pragma once

#include "error.h"

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QString>

#include <functional>
#include <memory>

namespace hauth {

// One folder chosen to be backed up on a computer being set up.
struct defaultfolder
{
    int id = 0;
    QString name;
    QString path;
    Error error;
};

// The sync configuration of a computer being set up.
struct syncsetupdata
{
    QString remote;
    QString local;
    QString username;
    QString appdata;
    QString databasepath;

    QByteArray toJson() const;
    // Writes the sync-state file; false when it cannot be written whole.
    bool save(const QString &path) const;
};

// The sync-state file of a sync folder.
QString syncstate_file_path(const QString &folder);

// Exclude patterns every backup folder starts with (key -1: all folders):
// the system's own folders and the caches of photo libraries.
QMultiHash<int, QString> default_backup_excludes();

// What setting a computer up needs from the engines above sign-in: the first
// backup folders and the sync folder. The program installs the engines'
// implementation at start; without one the basic steps below run.
class setupsteps
{
public:
    virtual ~setupsteps();

    // Answers once, on the calling thread.
    virtual void add_backup_folders(const QString &deviceName, const QString &dbFolder,
        const QList<defaultfolder> &folders, const QMultiHash<int, QString> &excludes,
        std::function<void(Error)> done)
        = 0;
    // Clears an earlier sync set-up and prepares the sync folder.
    virtual Error setup_sync(const syncsetupdata &data) = 0;

    static void install(std::shared_ptr<setupsteps> steps);
    static std::shared_ptr<setupsteps> current();
};

// Without a backup engine no backup folder can be set up (only an empty
// list succeeds); sync gets its folder made and its old state file removed.
class basicsetupsteps : public setupsteps
{
public:
    void add_backup_folders(const QString &deviceName, const QString &dbFolder,
        const QList<defaultfolder> &folders, const QMultiHash<int, QString> &excludes,
        std::function<void(Error)> done) override;
    Error setup_sync(const syncsetupdata &data) override;
};

} // namespace hauth

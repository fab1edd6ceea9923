/*
 * Converts the set-up library's folders and excludes into the types of BackupSetup, runs one
 * BackupSetup for each call and hands its result to done.
 */
#include "folders/backupsetupsteps.h"

#include "backupsetup.h"

void BackupSetupSteps::add_backup_folders(const QString &deviceName, const QString &dbFolder,
    const QList<hauth::defaultfolder> &folders, const QMultiHash<int, QString> &excludes,
    std::function<void(Error)> done)
{
    QList<DefaultFolder> chosen;
    for (const hauth::defaultfolder &f : folders)
        chosen.append(DefaultFolder { f.id, f.name, f.path, f.error });
    QMultiHash<int, DefaultExclude> patterns;
    for (auto it = excludes.constBegin(); it != excludes.constEnd(); ++it)
        patterns.insert(it.key(), DefaultExclude { it.value() });
    auto *setup = new BackupSetup(deviceName, dbFolder);
    // The object has no parent, so this handler frees it. It is connected before start because a
    // refused check emits completed inside start.
    QObject::connect(setup, &BackupSetup::completed, setup, [setup, done](Error err) {
        setup->deleteLater();
        done(err);
    });
    setup->start(chosen, patterns);
}

void BackupSetupSteps::install()
{
    hauth::setupsteps::install(std::make_shared<BackupSetupSteps>());
}

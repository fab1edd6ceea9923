#pragma once

#include "error.h"
#include "patcher.h"

#include <QObject>
#include <QThread>

#include <memory>

// Decides at each program start whether the older client's data must be
// migrated, runs at most one run of the Patcher in a thread of its own, and
// records success in the settings "patch/applied" and "patch/applied_again".
// finished() comes exactly once per start(), always queued; a failed run
// leaves the flags, so the next start decides again.
//
//   start: set-up not completed -----------------------> finished(no error)
//          "patch/applied" false and main.db present ---> full migration --+
//          "patch/applied_again" false and folders missing -> re-patch ----+--> finished(result)
//          otherwise: both flags set ---------------------> finished(no error)
class Patch : public QObject
{
    Q_OBJECT

public:
    Patch(const QString &dataFolder, const QString &syncLocation, QObject *parent = nullptr);
    // With the application's data folder and sync folder location.
    explicit Patch(QObject *parent = nullptr);
    ~Patch() override;

    void start();

signals:
    void finished(Error err);

private slots:
    void patch_finished(Patcher::PatchStats stats, Error err);
    void patch_progress(int done, int total, QString current);

private:
    void run(void (Patcher::*slot)());
    void emitFinished(const Error &err);

    std::shared_ptr<Patcher> m_patcher;
    QThread m_thread;
};

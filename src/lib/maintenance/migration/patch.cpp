/*
 * Chooses on the caller's thread between the full migration, the re-patch and no work, and hands
 * the work to a second thread. start() weighs the settings and the files on disk, and run() moves
 * the Patcher to m_thread and queues the chosen slot there. The Patcher's answer comes back to
 * patch_finished(), which stops the thread before it touches the settings and queues finished().
 */
#include "patch.h"

#include "hcsettings.h"
#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("STPTCH"));
    return logger;
}

} // namespace

Patch::Patch(const QString &dataFolder, const QString &syncLocation, QObject *parent)
    : QObject(parent)
    , m_patcher(std::make_shared<Patcher>(dataFolder, syncLocation))
{
    // The queued delivery to patch_finished() looks the argument type up by the name in the
    // signal's signature, so this full spelling must be registered.
    qRegisterMetaType<Patcher::PatchStats>("Patcher::PatchStats");
    m_thread.setObjectName(QStringLiteral("patcher"));
    connect(m_patcher.get(), &Patcher::finished, this, &Patch::patch_finished);
    connect(m_patcher.get(), &Patcher::progress, this, &Patch::patch_progress);
}

Patch::Patch(QObject *parent)
    : Patch(app_dir_path(), HCSettings::instance()->syncFolderLocation(), parent)
{
}

Patch::~Patch()
{
    // A run goes to its end; the patcher then goes on the thread it worked on.
    m_thread.quit();
    // Destroying a QThread that still runs aborts the program, so the destructor blocks until the
    // thread has ended.
    m_thread.wait();
}

void Patch::emitFinished(const Error &err)
{
    QMetaObject::invokeMethod(
        this, [this, err] { emit finished(err); }, Qt::QueuedConnection);
}

void Patch::run(void (Patcher::*slot)())
{
    m_thread.start(QThread::InheritPriority);
    // An object can be moved only from the thread it lives in, so run() belongs on the thread that
    // created the patcher.
    m_patcher->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_patcher.get(), slot, Qt::QueuedConnection);
}

void Patch::start()
{
    HCSettings *settings = HCSettings::instance();
    if (!settings->isSetupCompleted()) {
        emitFinished(Error());
        return;
    }
    if (!settings->isPatchApplied() && m_patcher->hasMainDatabase()) {
        log().info(QStringLiteral("Patch starting"));
        settings->setStartupMode(StartupPatching);
        run(&Patcher::start);
        return;
    }
    // The flag is tested first, so the database files are opened for comparison only while it is
    // unset.
    if (!settings->isPatchAppliedAgain() && m_patcher->needsRepatch()) {
        log().trace(QStringLiteral("Patch restarting..."));
        run(&Patcher::start_windows_patch_patch);
        return;
    }
    settings->setPatchAppliedAgain(true);
    settings->setPatchApplied(true);
    emitFinished(Error());
}

void Patch::patch_finished(Patcher::PatchStats stats, Error err)
{
    Q_UNUSED(stats)
    disconnect(m_patcher.get(), &Patcher::finished, this, &Patch::patch_finished);
    m_thread.quit();
    // This slot runs on the Patch object's thread, not on m_thread, so the wait cannot block
    // itself.
    m_thread.wait();
    if (err.code() != Error::NoError) {
        log().error(QStringLiteral("Patch finished but fail : %1").arg(err.message()));
    } else {
        HCSettings::instance()->setPatchAppliedAgain(true);
        HCSettings::instance()->setPatchApplied(true);
        log().info(QStringLiteral("Patch finished"));
    }
    emitFinished(err);
}

void Patch::patch_progress(int done, int total, QString current)
{
    Q_UNUSED(done)
    Q_UNUSED(total)
    Q_UNUSED(current)
}

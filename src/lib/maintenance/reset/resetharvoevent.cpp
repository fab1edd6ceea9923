#include "resetharvoevent.h"

#include "resetlauncher.h"
#include "resetplan.h"
#include "shellfolder.h"
#include "tokens/store.h"
#include "whitelabel.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

QAtomicInt &signOutLimit()
{
    static QAtomicInt ms(30000);
    return ms;
}

} // namespace

void resetHarvoEvent::setSignOutLimitMs(int ms)
{
    signOutLimit().storeRelaxed(ms);
}

Error startResetScript()
{
    const Error err = ResetPlan::current().start(*ResetLauncher::instance());
    if (err.code() != Error::NoError)
        qDebug() << "HReset - reset not started:" << err.message();
    return err;
}

void resetHarvoEvent::doReset()
{
    platform::clear_shell_folder(WhiteLabel::instance()->shellFolderClsid());
    // The store lives until its answer, or the limit, has come; then it is
    // let go from the event loop, never from inside its own callback.
    auto holder = std::make_shared<std::shared_ptr<hauth::store>>(hauth::store::create());
    hauth::store *store = holder->get();
    auto done = std::make_shared<bool>(false);
    auto proceed = [holder, done](const char *why) {
        if (*done)
            return;
        *done = true;
        qDebug() << "HReset -" << why << holder->get();
        QTimer::singleShot(0, QCoreApplication::instance(), [holder] { holder->reset(); });
        // A reset that cannot start is logged there; nobody waits for this answer.
        (void)startResetScript();
    };
    auto timer = new QTimer(store);
    timer->setSingleShot(true);
    // A sign-out that never answers must not leave the reset undone: the
    // helper removes the settings, and a client whose set-up is not
    // completed reads no stored sign-in from the data folder.
    QObject::connect(
        timer, &QTimer::timeout, store, [proceed] { proceed("sign-out not reported, going on"); });
    timer->start(signOutLimit().loadRelaxed());
    store->logout([proceed] { proceed("signed out"); });
}

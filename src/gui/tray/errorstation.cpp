#include "errorstation.h"

#include "account/authaccountinfo.h"
#include "applicationstate.h"
#include "logger.h"
#include "reset/resetharvoevent.h"
#include "telemetry/attributepusher.h"
#include "whitelabel.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("ES"));
    return logger;
}

// Tells the customer-messaging hook what became of a warning shown to the user.
void notifyWarning(const QString &what)
{
    const accountinfo::OriginRecord origin = accountinfo::current();
    intercom::data data;
    data.user_id = origin.user;
    data.desktop_version = origin.application;
    data.desktop_os = origin.computer;
    data.desktop_update_channel = origin.channel;
    intercom::pusher::instance()->notify(QStringLiteral("warningwidget.") + what, data);
}

} // namespace

errorstation::errorstation(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_prompt([](std::function<void(bool)> answer) {
        const QString product = WhiteLabel::instance()->productName();
        auto *box = new QMessageBox(QMessageBox::Critical, tr("%1 application error").arg(product),
            tr("This computer was removed from your account. The configuration of %1 needs to be reset "
               "before "
               "it can back up again.")
                .arg(product));
        QPushButton *reset = box->addButton(tr("Reset"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Close);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
            [answer, reset](QAbstractButton *button) { answer(button == reset); });
        box->open();
    })
    , m_resetAction([] { resetHarvoEvent::doReset(); })
{
}

void errorstation::report_lock_error(const Error &error, const Harvo::AccountInfo &info)
{
    Q_UNUSED(info)
    if (error.code() == m_error.code())
        return;
    const Error previous = m_error;
    m_error = error;
    if (error.code() == Error::NoError) {
        log().info(QStringLiteral("Account lock lifted"));
        Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("Your account is available again"),
            tr("%1 continues where it stopped.").arg(WhiteLabel::instance()->productName()), {},
            Harvo::TrayMessage::Notice));
        notifyWarning(QStringLiteral("resolved"));
        emit start_everything([] {});
        return;
    }
    log().warn(QStringLiteral("Account locked: %1").arg(error.message()));
    const QString text = error.isReadLock()
        ? tr("Your account is locked. Nothing is backed up until it is unlocked.")
        : tr("Your account is locked for new files. Backup continues when it is unlocked.");
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(tr("Your account is locked"), text, {}, Harvo::TrayMessage::Notice));
    notifyWarning(QStringLiteral("presented"));
    if (error.isReadLock() && !previous.isReadLock())
        emit stop_everything([] {});
}

void errorstation::device_deleted()
{
    if (m_deviceDeleted)
        return;
    m_deviceDeleted = true;
    log().warn(QStringLiteral("This computer was removed from the account"));
    emit stop_everything([] {
        Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("This computer was removed"),
            tr("This computer is no longer part of your account. Sign in again to back it up."), {},
            Harvo::TrayMessage::Notice));
    });
    notifyWarning(QStringLiteral("presented"));
    if (!m_prompt)
        return;
    m_prompt([this](bool reset) {
        if (!reset) {
            notifyWarning(QStringLiteral("dismissed"));
            return;
        }
        notifyWarning(QStringLiteral("resolved"));
        after_func action = m_resetAction;
        emit stop_everything([action] {
            log().info(QStringLiteral("Starting reset after everything closed"));
            if (action)
                action();
        });
    });
}

/*
 * Joins the push channel to the application: notices become requests for a poll, and connects and
 * losses pass through the bounded wait before they are signalled on. The constructor registers the
 * handlers, and start opens the channel once and begins the wait. From then on either
 * channelConnected ends the wait, or its timeout leads to tellWaitOver, after which losses are
 * swallowed until the channel connects again.
 */
#include "push/pushrouter.h"

#include "applicationstate.h"
#include "logger.h"
#include "push/hnote.h"
#include "push/hnotification.h"
#include "push/pushchannelwait.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// The application's log, as it was before the channel had a class.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

} // namespace

PushRouter::PushRouter(std::shared_ptr<HNote::hnote> channel, int waitMs, QObject *parent)
    : QObject(parent)
    , m_channel(std::move(channel))
    , m_wait(new PushChannelWait(waitMs, this))
{
    connect(m_wait, &PushChannelWait::waitOver, this, &PushRouter::tellWaitOver);
    // The application's own push client lives in this thread, so its
    // handlers run here and only ask for polls of the account poller, which
    // may not exist yet.
    const auto poll = [this](const std::shared_ptr<HNote::HNotification> &) { emit pollWanted(); };
    // Changes to the account or the device ask for the forced poll, a deleted item for the plain
    // one.
    const auto forcedPoll
        = [this](const std::shared_ptr<HNote::HNotification> &) { emit forcedPollWanted(); };
    const auto nothing = [](const std::shared_ptr<HNote::HNotification> &) {};
    using N = HNote::HNotification;
    m_channel->addHandler(N::HardDelete, poll);
    m_channel->addHandler(N::HardDelete, poll);
    for (const qint32 subtype : { N::DeleteDevice, N::SubscriptionChange, N::AccountWriteLocked,
             N::AccountWriteBreachLocked, N::AccountLocked, N::AccountQuotaLocked, N::AccountQuotaLocked,
             N::AccountUnlocked, N::AccountSoonTerminated })
        m_channel->addHandler(subtype, forcedPoll);
    m_channel->addHandler(N::AccountTerminated, nothing);
    m_channel->addHandler(N::AccountUnlocked, nothing);
    // Direct, so clientDisabled is emitted within the channel's own emit and its direct receivers
    // have run before that returns.
    connect(m_channel.get(), &HNote::hnote::client_disabled, this, &PushRouter::clientDisabled,
        Qt::DirectConnection);
}

PushRouter::~PushRouter() = default;

void PushRouter::start()
{
    // The connections below must be made only once; a second set would emit connected and lost
    // twice for each event.
    if (m_started) {
        // A channel that has subscribed already answers the new start at
        // once, as the first start's subscription does.
        if (m_channel->is_connected()) {
            // Deferred to the event loop, so the caller has returned from start before connected
            // is emitted; it is dropped if this object is destroyed first.
            QTimer::singleShot(0, this, [this] {
                log().trace(QStringLiteral("hnote subscribed"));
                channelConnected();
            });
        }
        return;
    }
    m_started = true;
    // The wait and the connections come before the channel's start, so that a connect or a loss
    // reported while it starts already finds them in place.
    m_wait->begin();
    connect(m_channel.get(), &HNote::hnote::reconnected_to_host, this, [this] {
        log().trace(QStringLiteral("hnote (re)connected"));
        channelConnected();
    });
    connect(m_channel.get(), &HNote::hnote::disconnected_from_host, this, [this] {
        log().trace(QStringLiteral("hnote disconnected"));
        // This call also changes the state: a loss while Live starts a new wait, so it has to be
        // made for each disconnect, not just when someone listens.
        if (m_wait->lost())
            emit lost();
    });
    m_channel->start([](const std::shared_ptr<HNote::HNotification> &) {},
        [this](const std::shared_ptr<HNote::subscription> &) {
            log().trace(QStringLiteral("hnote subscribed"));
            channelConnected();
        });
}

void PushRouter::beginWait()
{
    m_wait->begin();
}

bool PushRouter::ready() const
{
    // Asks the channel itself rather than the wait's Live state, which changes only once the
    // connect or disconnect handler has run.
    return m_channel->is_connected() || m_wait->state() == PushChannelWait::WithoutChannel;
}

int PushRouter::waitMs() const
{
    return m_wait->waitMs();
}

void PushRouter::channelConnected()
{
    // Read before the call below, which sets the state to Live and would hide that the client had
    // been going on without the channel.
    if (m_wait->state() == PushChannelWait::WithoutChannel)
        log().info(QStringLiteral("The push channel is connected again"));
    m_wait->connected();
    // A reconnect and a subscription both lead here, so receivers must bear more than one
    // connected without a loss between them.
    emit connected();
}

void PushRouter::tellWaitOver()
{
    log().warn(QStringLiteral("The push channel did not connect within %1 s: going on without it")
                   .arg(m_wait->waitMs() / 1000));
    // Only the tray notice is limited to once for this object; the log line and waitOver follow
    // every wait that runs out, as the engines depend on the signal.
    if (!m_waitTold) {
        m_waitTold = true;
        const QString product = WhiteLabel::instance()->productName();
        Harvo::ApplicationState::postTrayMessage(
            Harvo::TrayMessage(QCoreApplication::translate("HarvoClient", "Working without live updates"),
                QCoreApplication::translate("HarvoClient",
                    "%1 cannot keep its notification channel to the service open (a proxy or firewall "
                    "may refuse it). Backups go on; a change to your account, such as a lock or a removed "
                    "computer, is noticed later than usual.")
                    .arg(product),
                {}, Harvo::TrayMessage::Notice));
    }
    emit waitOver();
}

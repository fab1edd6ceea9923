/*
 * Keeps the current token in a mutex-guarded slot and drives what changes it: the load at start,
 * refreshes by timer or on request, new sign-ins, and the move from a token without an id_token to
 * one that has it. Network answers and adopted tokens meet in token_complete(), which stores a
 * valid token, reads it back and only then makes it current. Callers get their answers through
 * signals, at once or when a network reply arrives. Until initialize() makes the network object
 * nothing can be fetched; stop() ends the timers and drops that object.
 */
#include "tokens/manager.h"

#include "logger.h"
#include "records/identityobj.h"
#include "records/jsonfields.h"
#include "timeutils.h"

#include <QTimerEvent>

namespace hauth {

// Stored records are looked up by these exact strings, so changing one leaves the existing records
// unfound.
const char *const manager::TokenKey = "hauth.token";
const char *const manager::RegistrationKey = "hauth.registration";

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HAUTHM"));
    return l;
}

// Lets the log tell one refresh token from another without containing the token itself.
QString fingerprint(const std::shared_ptr<token> &t)
{
    return t ? sha1_hex(t->refresh_token) : QStringLiteral("no previous token");
}

} // namespace

manager::timing manager::timing::from_environment()
{
    timing t;
    bool ok = false;
    // Unset, non-numeric, zero and negative values all keep the default; "5000" sets a limit of
    // 5000 ms.
    const int ms = qEnvironmentVariableIntValue("HARVO_SIGNIN_TIMEOUT_MS", &ok);
    if (ok && ms > 0)
        t.network.post_timeout_ms = ms;
    return t;
}

manager::manager(read_fn read, write_fn write, credentials_func credentials)
    : m_read(std::move(read))
    , m_write(std::move(write))
    , m_registration(std::make_shared<registration>())
    , m_token(std::make_shared<token>())
    , m_credentials(std::move(credentials))
{
    register_record_metatypes();
}

manager::~manager() = default;

qint64 manager::now() const
{
    return m_timing.now_secs ? m_timing.now_secs() : currentTimeSecs();
}

// The name is fetched on first need and then cached; an empty name is asked for again at the next
// call. The credentials function runs with the mutex held, so it must not call username() or
// setUsername(), which would deadlock.
QString manager::username()
{
    QMutexLocker lock(&m_credentialsMutex);
    if (m_username.isEmpty() && m_credentials) {
        const auto c = m_credentials();
        if (c)
            m_username = c->username;
    }
    return m_username;
}

std::shared_ptr<token> manager::current_token() const
{
    QMutexLocker lock(&m_slotMutex);
    return m_token;
}

bool manager::needs_credentials() const
{
    QMutexLocker lock(&m_slotMutex);
    return m_needsCredentials;
}

// Null is replaced by an empty token, so the slot never holds null and callers of current_token()
// can use the result unchecked.
void manager::set_current(const std::shared_ptr<token> &t)
{
    QMutexLocker lock(&m_slotMutex);
    m_token = t ? t : std::make_shared<token>();
}

std::shared_ptr<token> manager::read_stored() const
{
    return std::make_shared<token>(m_read(QLatin1String(TokenKey)), now());
}

void manager::initialize(hauth::hauthconfig cfg)
{
    // The network object doubles as the mark of an earlier initialize(); a second call would
    // otherwise start a second refresh timer.
    if (m_network) {
        log().warn(QStringLiteral("already initialized"));
        return;
    }
    m_config = cfg;
    m_network = std::make_shared<networkthread>(cfg);
    m_network->set_timing(m_timing.network);
    m_network->init();
    connect(m_network.get(), &networkthread::token_ready, this, &manager::token_complete);

    {
        QMutexLocker lock(&m_credentialsMutex);
        const auto c = m_credentials ? m_credentials() : nullptr;
        m_username = c ? c->username : QString();
    }
    m_refreshTimer = startTimer(m_timing.refresh_check_ms, Qt::CoarseTimer);

    const QByteArray first = m_read(QLatin1String(TokenKey));
    auto t = std::make_shared<token>(first, now());
    if (!t->is_valid()) {
        log().debug(QStringLiteral("sds1 failed with len: %1").arg(first.size()));
        // The two stored copies answer in turn: the second read gets the other.
        const QByteArray again = m_read(QLatin1String(TokenKey));
        t = std::make_shared<token>(again, now());
        if (!t->is_valid())
            log().debug(QStringLiteral("sds2 failed with len: %1").arg(again.size()));
    }
    const bool ok = t->is_valid();
    if (ok) {
        t->mUsername = username();
        set_current(t);
        // The flag is set before the patch starts because token_complete() uses it to tell a
        // migration's answer from an ordinary refresh.
        if (!t->has_id_token()) {
            m_migrating = true;
            start_patch();
        }
    } else {
        log().debug(QStringLiteral("Need credentials"));
        QMutexLocker lock(&m_slotMutex);
        m_needsCredentials = true;
    }
    // Emitted last, when current_token() and needs_credentials() already show the outcome. A
    // migration may still be running after true.
    emit initial_token_loaded(ok);
}

void manager::refresh(const std::shared_ptr<token> &t)
{
    if (!m_network)
        return;
    std::shared_ptr<registration> reg;
    {
        QMutexLocker lock(&m_slotMutex);
        reg = m_registration;
    }
    // Set before the request goes out and cleared by token_complete(); meanwhile answer_get()
    // sends a usable token to everyone, not to one caller alone.
    m_refreshing = true;
    m_network->refresh_token(t, reg);
}

void manager::timerEvent(QTimerEvent *event)
{
    // This timer repeats until stop_patch_retry(), so a try that brings no answer is followed by
    // another.
    if (event->timerId() == m_patchTimer && m_patchTimer != -1) {
        start_patch();
        return;
    }
    if (event->timerId() != m_refreshTimer || m_refreshTimer == -1)
        return;
    // With the sign-in already refused, timed refreshes pause until token_complete() clears the
    // flag.
    if (needs_credentials())
        return;
    const auto t = current_token();
    const qint64 n = now();
    if (t->is_valid() && t->needs_refresh(n)) {
        log().trace(
            QStringLiteral("Requesting new access token due to expiration : created:%1 period:%2 due:%3 "
                           "grace:%4 now:%5")
                .arg(t->created_at)
                .arg(t->expires_in)
                .arg(t->created_at + t->expires_in)
                .arg(token::RefreshMarginSecs)
                .arg(n));
        refresh(t);
    }
}

bool manager::is_auth_failure(const error &e) const
{
    if (e.kind() == error::AuthenticationRequired)
        return true;
    // The service's wording decides when the error's kind does not; the description is searched
    // only if the text is empty. An error that matches nothing here, such as a lost connection,
    // does not ask the user to sign in again.
    const QString text = e.text().isEmpty() ? e.description() : e.text();
    return text.contains(QLatin1String("invalid_grant"))
        || text.contains(QLatin1String("Error validating resource owner"))
        || text.contains(
            QLatin1String("The provided authorization grant (e.g., authorization code, resource owner "
                          "credentials) or refresh token is invalid"));
}

void manager::token_complete(std::shared_ptr<hauth::token> t, std::shared_ptr<hauth::error> e)
{
    if (m_stopped)
        return;
    if (!t)
        t = std::make_shared<token>();
    if (!e)
        e = std::make_shared<error>();
    // An ordinary refresh also ends here with no sign-in counted, so the count must stop at zero.
    if (m_creations > 0)
        --m_creations;
    m_refreshing = false;

    // While migrating, an authentication failure falls through to the normal failure path, and
    // another error retries later without emitting token_created. A good token still lacking an
    // id_token is the refreshed old one and goes on to the patch; one that has it is the finished
    // result and is stored below.
    if (m_migrating) {
        if (!e->ok() && is_auth_failure(*e)) {
            // A revoked sign-in cannot be migrated: ask for a new one instead
            // of retrying for ever.
            m_migrating = false;
        } else if (!e->ok()) {
            log().warn(QStringLiteral("patch failed [%1] retrying in 30s").arg(e->text()));
            start_patch_retry();
            return;
        } else if (!t->has_id_token()) {
            // Stored before the patch, so a restart finds the refreshed token even if the patch
            // never finishes.
            m_write(QLatin1String(TokenKey), t->to_json());
            log().debug(QStringLiteral("performing patch now"));
            m_network->get_user_info_for_patch(
                t, [this](std::shared_ptr<token> tok, QString group, QString user, Error err) {
                    user_info_received(tok, group, user, err, true);
                });
            return;
        }
    }

    stop_patch_retry();
    {
        // Cleared for every answer that gets this far, failures included; report_auth_failure()
        // below sets it again where needed.
        QMutexLocker lock(&m_slotMutex);
        m_needsCredentials = false;
    }

    if (t->is_valid()) {
        // Taken before the slot changes, for the log line and as the token to fall back on if
        // storing fails.
        const auto previous = current_token();
        const bool hadPrevious = previous && previous->is_valid();
        t->mUsername = username();
        const qint64 n = now();
        log().trace(
            QStringLiteral("Token completed : created:%1 period:%2 due:%3 grace:%4 now:%5 enc:%6 prev:%7")
                .arg(t->created_at)
                .arg(t->expires_in)
                .arg(t->created_at + t->expires_in)
                .arg(token::RefreshMarginSecs)
                .arg(n)
                .arg(sha1_hex(t->refresh_token))
                .arg(hadPrevious ? fingerprint(previous) : QStringLiteral("no previous token")));
        const QByteArray bytes = t->to_json();
        m_write(QLatin1String(TokenKey), bytes);
        // The token becomes current only if storage returns exactly the bytes written. Otherwise
        // the slot keeps the previous token, and listeners receive that token together with an
        // error.
        if (m_read(QLatin1String(TokenKey)) == bytes) {
            set_current(t);
            // A stored token re-arms the signal, so a later authentication failure is reported
            // anew.
            m_authFailureReported = false;
            if (t->has_id_token())
                m_migrating = false;
        } else {
            log().warn(QStringLiteral("Unable to persist new token. Failing"));
            t = previous;
            e = std::make_shared<error>(QStringLiteral("Unable to persist token."));
        }
    } else {
        // After a failure the slot goes back to what storage holds, so a failed refresh does not
        // discard a token that is still stored.
        set_current(read_stored());
        if (e->ok()) // no token is never a success
            e = std::make_shared<error>(QStringLiteral("No token"));
        if (is_auth_failure(*e))
            report_auth_failure();
    }
    emit token_created(t, e);
}

void manager::report_auth_failure()
{
    {
        QMutexLocker lock(&m_slotMutex);
        m_needsCredentials = true;
    }
    // Repeated failures emit the signal once: three refused refreshes in a row give one
    // authentication_error, until a new token has been stored.
    if (!m_authFailureReported) {
        m_authFailureReported = true;
        log().warn(QStringLiteral("Requesting new credentials due to authentication error"));
        emit authentication_error();
    }
}

void manager::start_patch()
{
    log().trace(QStringLiteral("Starting hauth => openidc path for [%1]").arg(username()));
    const auto t = current_token();
    // A token that is due must be refreshed first. The answer comes to token_complete(), which
    // sees m_migrating still set and carries on with the patch from there.
    if (t->needs_refresh(now())) {
        log().trace(QStringLiteral("hauth token expired. refresh then patch"));
        // The registration is read from storage here because the slot starts with an empty one;
        // later calls of refresh() use it too.
        auto reg = std::make_shared<registration>(m_read(QLatin1String(RegistrationKey)));
        {
            QMutexLocker lock(&m_slotMutex);
            m_registration = reg;
        }
        m_network->refresh_token(t, reg);
        return;
    }
    log().trace(QStringLiteral("hauth token not expired. Performing patch"));
    m_network->load_config(m_config.brand, [this, t](std::shared_ptr<openidcconfig> cfg, bool ok) {
        if (!ok) {
            log().warn(QStringLiteral("Unable to load config for hauth => openidc path"));
            start_patch_retry();
            return;
        }
        log().trace(QStringLiteral("openidcfg received. creating intermediate token"));
        // The token is copied, not changed, because other holders may be reading the shared one.
        // This intermediate token becomes current but is not written to storage.
        auto patched = std::make_shared<token>(*t);
        patched->openidcfg = cfg;
        patched->identityobj = cfg->ptr;
        set_current(patched);
        m_network->get_user_info_for_patch(
            patched, [this](std::shared_ptr<token> tok, QString group, QString user, Error err) {
                user_info_received(tok, group, user, err, false);
            });
    });
}

// Both migration paths end here, and afterRefresh affects only the log level. An error schedules
// another try, a matching group requests the new token, and a different group ends the migration.
void manager::user_info_received(
    std::shared_ptr<token> t, const QString &group, const QString &user, const Error &err, bool afterRefresh)
{
    if (m_stopped)
        return;
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("patch failed [%1] retrying in 30s").arg(err.message()));
        start_patch_retry();
        return;
    }
    if (group == m_config.brand) {
        t->mUsername = user;
        // m_migrating stays set; token_complete() clears it once a token with an id_token is
        // stored.
        m_network->patch_token(m_config.device_name, t);
        return;
    }
    const QString line = QStringLiteral("Customer group mismatch for client: client[%1] user[%2] Aborting")
                             .arg(m_config.brand, group);
    if (afterRefresh)
        log().warn(line);
    else
        log().trace(line);
    m_migrating = false;
    stop_patch_retry();
    emit customer_group_mismatch(m_config.brand, group);
    // Only the timed refresh ends here, and initialize() will not start it again; get() and
    // renew() can still request one.
    if (m_refreshTimer != -1) {
        killTimer(m_refreshTimer);
        m_refreshTimer = -1;
    }
}

void manager::start_patch_retry()
{
    // Ending the old timer first keeps at most one running and counts the full delay from the
    // latest failure.
    stop_patch_retry();
    m_patchTimer = startTimer(m_timing.patch_retry_ms, Qt::CoarseTimer);
}

void manager::stop_patch_retry()
{
    if (m_patchTimer != -1) {
        killTimer(m_patchTimer);
        m_patchTimer = -1;
    }
}

void manager::get()
{
    answer_get(nullptr);
}

void manager::get_for(hauth::manager::reply_fn reply)
{
    answer_get(&reply);
}

// The order of the checks matters: a token that is not yet due is handed out even while new
// credentials are needed, and only a due token is held back for that reason.
void manager::answer_get(const reply_fn *reply)
{
    const auto t = current_token();
    bool needsCredentials = false;
    {
        QMutexLocker lock(&m_slotMutex);
        needsCredentials = m_needsCredentials;
    }
    if (!m_network) {
        emit token_created(t, std::make_shared<error>(error::Uninitialized));
        return;
    }
    if (!t->is_valid()) {
        // A sign-in under way answers with its token; otherwise nobody would.
        if (m_creations == 0)
            emit token_created(t, std::make_shared<error>(error::AuthenticationRequired));
        return;
    }
    if (!t->needs_refresh(now())) {
        // Other stores' requests may wait for an answer of the manager's
        // own: they take this token as well, as every store always did.
        if (reply && *reply && m_creations == 0 && !m_refreshing && !m_migrating)
            (*reply)(t, std::make_shared<error>());
        else
            emit token_created(t, std::make_shared<error>());
        return;
    }
    if (needsCredentials) {
        emit token_created(t, std::make_shared<error>(error::AuthenticationRequired));
        return;
    }
    // Nothing is emitted here; the caller's answer is the token_created that token_complete()
    // emits later.
    refresh(t);
}

void manager::renew(QString refused, bool afterRenewal)
{
    const auto t = current_token();
    // Comparing the refused text avoids needless refreshes: if two requests are refused with token
    // A, the first renews it to B, and the second, arriving after that, finds B current and simply
    // receives it.
    if (!m_network || !t->is_valid() || t->access_token != refused) {
        // No token, or one renewed meanwhile: what get() hands out.
        get();
        return;
    }
    if (afterRenewal) {
        // A token refreshed because the service refused its predecessor is
        // refused as well: the service no longer takes this sign-in.
        log().warn(QStringLiteral("The service refused a renewed access token"));
        report_auth_failure();
        emit token_created(t, std::make_shared<error>(error::AuthenticationRequired));
        return;
    }
    if (needs_credentials()) {
        emit token_created(t, std::make_shared<error>(error::AuthenticationRequired));
        return;
    }
    log().info(QStringLiteral("The service refused the access token, refreshing it"));
    refresh(t);
}

// Looks only at the slot: a token due for refresh still counts as existing, and no request is
// sent.
void manager::get_if_exists()
{
    const auto t = current_token();
    if (t->is_valid())
        emit token_created_or_not(t, true);
    else
        emit token_created_or_not(std::make_shared<token>(), false);
}

void manager::adopt_token(std::shared_ptr<hauth::token> t)
{
    // Takes the same path as a network answer, so the token is stored, read back and announced; a
    // null one ends as a failure.
    token_complete(t, std::make_shared<error>());
}

void manager::set_credentials_func(hauth::credentials_func fn)
{
    QMutexLocker lock(&m_credentialsMutex);
    // A name already cached stays in use; the new function is asked only while the cached name is
    // empty.
    m_credentials = std::move(fn);
}

void manager::setUsername(QString name)
{
    {
        QMutexLocker lock(&m_credentialsMutex);
        m_username = name;
    }
    QMutexLocker lock(&m_slotMutex);
    // Others may hold the old token and read it without a lock, so a renamed copy takes its place.
    // The stored record is not rewritten.
    auto copy = std::make_shared<token>(*m_token);
    copy->mUsername = name;
    m_token = copy;
}

void manager::rename_session(QString name)
{
    if (!m_network) {
        emit session_renamed(Error(Error::NotSetup, QStringLiteral("sign-in not started")));
        return;
    }
    m_network->set_session_name(current_token(), name, [this](Error err) {
        log().trace(QStringLiteral("session_renamed: %1").arg(err.message()));
        emit session_renamed(err);
    });
}

void manager::logout()
{
    const auto t = current_token();
    // With nothing to end, the signal still comes, so a caller waiting for logged_out is not left
    // hanging.
    if (!t->is_valid() || !m_network) {
        emit logged_out();
        return;
    }
    m_network->logout(t, [this]() { emit logged_out(); });
}

void manager::create_new_token(std::shared_ptr<hauth::openidcconfig> cfg, QString code)
{
    if (!m_network) {
        emit token_created(std::make_shared<token>(), std::make_shared<error>(error::Uninitialized));
        return;
    }
    // Counted before the call is queued, so a get() arriving meanwhile stays silent and waits for
    // this sign-in's answer instead of reporting that authentication is required.
    ++m_creations;
    // The call runs in the network object's own thread. The raw pointer is enough, as Qt drops
    // queued calls whose receiver has been destroyed, and it does not prolong the object's life
    // beyond stop().
    QMetaObject::invokeMethod(
        m_network.get(), [network = m_network.get(), cfg, code] { network->create_token(cfg, code); },
        Qt::QueuedConnection);
}

void manager::auto_setup_create_token(
    QString username, QString hfstoken, std::shared_ptr<hauth::openidcconfig> cfg)
{
    if (!m_network) {
        emit token_created(std::make_shared<token>(), std::make_shared<error>(error::Uninitialized));
        return;
    }
    // Counted like create_new_token(), with the answer again arriving in token_complete().
    ++m_creations;
    QMetaObject::invokeMethod(
        m_network.get(),
        [network = m_network.get(), username, hfstoken, cfg] {
            network->setup_from_hfstoken(username, hfstoken, cfg);
        },
        Qt::QueuedConnection);
}

void manager::stop()
{
    // Set first, so that an answer still arriving during the teardown is ignored by
    // token_complete() and user_info_received().
    m_stopped = true;
    if (m_refreshTimer != -1)
        killTimer(m_refreshTimer);
    m_refreshTimer = -1;
    stop_patch_retry();
    // From here on get() answers with Uninitialized, and refresh() does nothing.
    m_network.reset();
}

} // namespace hauth

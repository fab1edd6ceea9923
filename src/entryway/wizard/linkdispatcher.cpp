/*
 * Parses each payload as JSON, switches on the message type and calls the current wizard; an
 * answer that comes while there is no wizard is dropped. Building a wizard installs the language
 * first, then replaces the old wizard and connects the new one's signals to sends on the link. The
 * wizard and the translator are owned here, while the link is borrowed and must live as long as
 * the wizard can send.
 */
#include "linkdispatcher.h"

#include "link/messages.h"
#include "link/messagetype.h"
#include "placeonscreen.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "rpc.h"
#include "setupdialog.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTranslator>

namespace entryway {

linkdispatcher::linkdispatcher(rpc *link)
    : m_link(link)
{
}

linkdispatcher::~linkdispatcher()
{
    // The wizard's rows stop their counts before the pool is waited for.
    m_wizard.reset();
    // The application keeps a plain pointer to an installed translator, so it is taken out while
    // the object still exists.
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

void linkdispatcher::handle_message(qint64 type, const QByteArray &payload)
{
    const QJsonObject body = login_ipc::parse_payload(payload);
    qDebug("got message:%s data:%d bytes of data", qPrintable(login_ipc::message_type_name(type)),
        int(payload.size()));
    switch (type) {
    case login_ipc::app_config:
        create_wizard(payload);
        return;
    case login_ipc::openid_config:
        // The second argument marks the configuration as valid, so the wizard can start a sign-in
        // that was pressed before it arrived.
        if (m_wizard)
            m_wizard->set_openid_config(std::make_shared<hauth::openidcconfig>(body), true);
        return;
    case login_ipc::login_response:
        if (m_wizard) {
            const auto r = login_ipc::login_response_data::from_json(body);
            m_wizard->login_response(r.error, r.url, r.devices);
        }
        return;
    case login_ipc::create_device_response:
        if (m_wizard)
            m_wizard->device_created(login_ipc::error_of(body));
        return;
    case login_ipc::add_backup_folders_response:
        if (m_wizard)
            m_wizard->added_backup_folders(login_ipc::error_of(body));
        return;
    case login_ipc::setup_sync_response:
        if (m_wizard)
            m_wizard->setup_sync(login_ipc::error_of(body));
        return;
    case login_ipc::ping:
        qDebug("ping pong");
        // A ping brings an existing wizard to the front; before the first app_config it is just
        // logged.
        if (m_wizard) {
            m_wizard->show();
            m_wizard->raise();
        }
        return;
    default:
        qWarning("invalid message received");
    }
}

void linkdispatcher::create_wizard(const QByteArray &payload)
{
    auto settings = std::make_shared<login_ipc::app_settings>(
        login_ipc::app_settings::from_json(login_ipc::parse_payload(payload)));
    auto translator = std::make_unique<QTranslator>();
    // The old translator is uninstalled before the assignment below destroys it.
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
    m_translator = std::move(translator);
    // Must precede the wizard, whose constructor fetches its texts through tr once. The language
    // "de" loads :/res/lang/entryway_de.qm; if loading fails, nothing is installed and the wizard
    // is built all the same.
    if (m_translator->load(QStringLiteral(":/res/lang/entryway_%1.qm").arg(settings->settings_language))) {
        qDebug("loaded translation [%s]", qPrintable(settings->settings_language));
        QCoreApplication::installTranslator(m_translator.get());
    } else {
        qWarning("Unable to load translator for [%s]", qPrintable(settings->settings_language));
    }

    // Reset first, so the old wizard is gone before the new one is constructed. Its connections
    // end with it, as it is both their sender and their context.
    m_wizard.reset();
    m_wizard = std::make_shared<SetupDialog>(settings);
    SetupDialog *w = m_wizard.get();
    // Set before show, because Qt ignores a change of modality on a visible window.
    if (!settings->settings_initialsetup)
        w->setWindowModality(Qt::ApplicationModal);
    placeOnScreen(w);
    w->show();
    w->raise();
    // A local copy lets the lambdas capture the link by value, without holding on to this
    // dispatcher.
    rpc *link = m_link;
    // Runs at most once per wizard, guarded by SetupDialog::finish. Success and cancellation each
    // send one message without a payload; another code is logged and sends nothing.
    w->set_done_callback([link](Error err) {
        if (err.code() == Error::Cancelled) {
            qWarning("setup wizard was cancelled");
            link->send(login_ipc::quitplease, QByteArray());
        } else if (err.code() == Error::NoError) {
            qDebug("setup wizard completed succesfully");
            link->send(login_ipc::setup_completed, QByteArray());
        } else {
            qDebug("WAT IS THIS ? %s", qPrintable(err.message()));
        }
    });
    connect(
        w, &SetupDialog::login_request, w, [link](std::shared_ptr<hauth::openidcconfig> cfg, QString code) {
            login_ipc::login_request_data data { cfg, code };
            link->send(login_ipc::login_request, login_ipc::to_payload(data.to_json()));
        });
    connect(w, &SetupDialog::device_create_request, w, [link](QString device, QString display) {
        link->send(login_ipc::create_device_request,
            login_ipc::to_payload(login_ipc::create_device_request_data { device, display }.to_json()));
    });
    connect(w, &SetupDialog::add_backup_folders_request, w, [link](QList<backup_folder> folders) {
        login_ipc::add_backup_folders_request_data data;
        for (const backup_folder &f : folders)
            data.folders.append({ f.name, f.path });
        link->send(login_ipc::add_backup_folders_request, login_ipc::to_payload(data.to_json()));
    });
    connect(w, &SetupDialog::setup_sync_request_please, w, [link](login_ipc::setup_sync_request_data req) {
        link->send(login_ipc::setup_sync_request, login_ipc::to_payload(req.to_json()));
    });
    connect(w, &SetupDialog::quit, w, [link] { link->send(login_ipc::quitplease, QByteArray()); });
    connect(w, &SetupDialog::need_new_config, w,
        [link] { link->send(login_ipc::need_new_config, QByteArray()); });
    // Emitted last, so a receiver gets a wizard that is shown and fully connected.
    emit wizard_created(w);
}

} // namespace entryway

/*
 * Runs the wizard as a stack of pages steered by three fields. m_loginAsked remembers a sign-in
 * pressed before the configuration came, so set_openid_config can start it. m_awaiting names the
 * one request in flight, and expect drops an answer that does not match it. m_finished lets finish
 * report a single outcome. A first setup goes from sign-in through the callback and login_response
 * to the device, the backup folders and the sync folder, with the Loading page shown during
 * requests; reauthorisation ends after the sign-in.
 */
#include "setupdialog.h"

#include "authorizationrequest.h"
#include "browseropener.h"
#include "defaultfolderwidget.h"
#include "devicename.h"
#include "httpserver.h"
#include "logger.h"
#include "logging.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "resizeablelistwidget.h"
#include "setupcss.h"
#include "syncfoldercheck.h"
#include "syncfolderpath.h"
#include "windowshelpers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>

namespace {

// The static is local to the function, so the logger is fetched on first use rather than during
// static initialisation.
const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("SETUP"));
    return l;
}

// In order: the wait before the welcome page offers the browser sign-in, the pause before a new
// configuration is asked for, and the delay before the window is raised again after a callback.
constexpr int FooterDelayMs = 10000;
constexpr int ConfigRetryMs = 1000;
constexpr int RaiseDelayMs = 100;

void centre(std::initializer_list<QLabel *> labels)
{
    for (QLabel *l : labels)
        l->setAlignment(Qt::AlignCenter);
}

} // namespace

SetupDialog::SetupDialog(std::shared_ptr<login_ipc::app_settings> settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_startFolder(QDir::homePath())
    , m_server(std::make_shared<hauth::httpserver>())
{
    // Registered so that signals carrying these types can also pass through queued connections,
    // which copy their arguments.
    qRegisterMetaType<QList<backup_folder>>();
    qRegisterMetaType<login_ipc::setup_sync_request_data>();
    qRegisterMetaType<std::shared_ptr<hauth::openidcconfig>>();
    // Decides where the wizard starts, which page shows sign-in errors, and whether a successful
    // sign-in already ends it.
    m_reauthorisation = !m_settings->settings_initialsetup;

    m_ui.setup(this);
    m_ui.stackedWidget->setMinimumSize(0, 0);
    m_ui.stackedWidget->setMaximumSize(16777215, 16777215);

    // Without a data folder there is no log folder to write to (and never
    // one at the file system's root).
    const QString logFile = m_settings->appdatadir.isEmpty()
        ? QString()
        : m_settings->appdatadir + QStringLiteral("/log/setup.log");
    const int appenders = hlog::ConsoleAppender | (logFile.isEmpty() ? 0 : hlog::RollingFileAppender);
    // A logging failure is told on stderr and the wizard carries on.
    if (!setup_logging(1, 10485760, logFile, int(hlog::Level::Trace), appenders))
        fputs("Error starting logging\n", stderr);
    log().debug(QStringLiteral("Started with whitelabel: [%1]").arg(product()));

    // go_to_page looks its window title up here; a page without an entry would get an empty title,
    // so a new page needs one.
    m_pageTitles = {
        { SetupForm::Welcome, tr("Welcome to %1").arg(product()) },
        { SetupForm::WebView, tr("Log in to %1").arg(product()) },
        { SetupForm::Loading, tr("Please wait") },
        { SetupForm::BackupInfo, tr("Add folders to back up") },
        { SetupForm::Backup, tr("Add folders to back up") },
        { SetupForm::SyncInfo, tr("Synchronize your computer") },
        { SetupForm::Sync, tr("Synchronize your computer") },
        { SetupForm::Reauth, tr("Reauthorize your computer") },
    };
    m_ui.pushButton_7->setText(tr("Change..."));
    m_ui.stackedWidget->setCurrentIndex(SetupForm::Welcome);
    setWindowTitle(m_pageTitles.value(SetupForm::Welcome));

    connect(m_ui.webviewloginfooterbutton, &QPushButton::clicked, this, &SetupDialog::start_browser_login);
    m_ui.welcomeloginfooterbutton->hide();
    m_ui.welcomeloginfooterlabel->hide();
    // The wizard is the timer's context, so the lambda does not run if the wizard is destroyed
    // within the 10 seconds.
    QTimer::singleShot(FooterDelayMs, Qt::CoarseTimer, this, [this] {
        log().debug(QStringLiteral("Setting opacity to 1"));
        m_ui.welcomeloginfooterbutton->show();
        m_ui.welcomeloginfooterlabel->show();
    });
    connect(m_ui.welcomeloginfooterbutton, &QPushButton::clicked, this, &SetupDialog::start_browser_login);

    setup_images();
    setup_texts();
    setup_styles();
    // Connects slots by name, for example on_pushButton_4_clicked to the clicked signal of
    // pushButton_4, so renaming a widget in the form or its slot breaks the link. It finds only
    // children that exist, hence its place after m_ui.setup.
    QMetaObject::connectSlotsByName(this);
    // Off and then on, so the state changes whatever the form set and on_checkBox_stateChanged
    // applies its styles. This works only after connectSlotsByName.
    m_ui.checkBox->setChecked(false);
    m_ui.checkBox->setChecked(true);

    // The map is sorted by the translated names, so the order of the rows depends on the language.
    const QMap<QString, QString> folders = default_backup_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        auto *item = new QListWidgetItem(m_ui.listWidget);
        auto *row = new defaultfolderwidget(it.key(), it.value());
        item->setSizeHint(row->sizeHint());
        // The list takes ownership of the row; m_folderRows keeps plain pointers, used later to
        // read which rows are ticked.
        m_ui.listWidget->setItemWidget(item, row);
        m_folderRows.append(row);
        item->setTextAlignment(Qt::AlignCenter);
    }
    // Every row shown: the rows, their spacing above and below, the frame and its padding.
    const int rows = qMax(m_ui.listWidget->count(), 1);
    // With the spacing of 10 from setup_styles, each row takes 32 + 20 = 52, so three rows give
    // 156, plus both frame edges and 8. setup_styles must therefore run first. An empty list keeps
    // the height of one row.
    m_ui.listWidget->setFixedHeight(
        rows * (32 + 2 * m_ui.listWidget->spacing()) + 2 * m_ui.listWidget->frameWidth() + 8);

    m_ui.syncLocationLabel->setText(m_settings->settings_sync_folder_location);
    // setup_images attaches the movie only if it is valid, so there may be none.
    if (QMovie *movie = m_ui.loadingAnimation->movie())
        movie->start();
    if (m_reauthorisation)
        go_to_page(SetupForm::Reauth);
}

SetupDialog::~SetupDialog()
{
    hide_web_view();
}

QString SetupDialog::product() const
{
    return m_settings->whitelabel_shortname;
}

void SetupDialog::setup_images()
{
    // A resource that cannot be loaded is logged and leaves its label as the form made it.
    const auto load = [](QLabel *target, const char *resource) {
        const QPixmap pixmap { QString::fromLatin1(resource) };
        if (pixmap.isNull()) {
            log().warn(QStringLiteral("resource is null: %1").arg(QLatin1String(resource)));
            return;
        }
        log().trace(QStringLiteral("loaded resource: %1").arg(QLatin1String(resource)));
        log().trace(QStringLiteral("size: %1x%2").arg(pixmap.width()).arg(pixmap.height()));
        target->setPixmap(pixmap);
        target->setAlignment(Qt::AlignCenter);
    };
    load(m_ui.welcome1, ":/setup/res/images/welcome@2x.png");
    load(m_ui.label_3, ":/setup/res/images/setup_sync.png");
    load(m_ui.label, ":/setup/res/images/setup_sync_folder.png");
    load(m_ui.reauthImage, ":/setup/res/images/reauthorize.png");
    load(m_ui.backupinfoicon, ":/setup/res/images/choose_folder.png");
    load(m_ui.backupIcon, ":/setup/res/images/setup_device.png");
    log().trace(QStringLiteral("Loaded images %1 | %2").arg(devicePixelRatioF()).arg(65536));
    log().trace(QStringLiteral("Size: %1x%2").arg(width()).arg(height()));
    auto *movie = new QMovie(QStringLiteral(":/setup/res/non-whitelabel-images/loadinganimation.gif"),
        QByteArray(), m_ui.loadingAnimation);
    if (movie->isValid())
        m_ui.loadingAnimation->setMovie(movie);
}

// The tr calls run once, so the wizard keeps the language that was installed when it was
// constructed.
void SetupDialog::setup_texts()
{
    const QString p = product();
    m_ui.welcomeTitle->setText(tr("Access everything, safely stored"));
    m_ui.welcomeSubtitle->setText(
        tr("Backup and synchronize your computer to\n%1 and across your devices.").arg(p));
    for (QLabel *l : { m_ui.welcomeloginfooterlabel, m_ui.webviewloginfooterlabel })
        l->setText(tr("Having problems logging in? "));
    for (QPushButton *b : { m_ui.welcomeloginfooterbutton, m_ui.webviewloginfooterbutton }) {
        b->setText(tr("Log in using a web browser"));
        b->setCursor(Qt::PointingHandCursor);
    }
    m_ui.backupinfolabel->setText(tr("Choose folders to back up\nfrom your computer to %1").arg(p));
    m_ui.backupinfosubtitle->setText(
        tr("Files you add, and changes you make in these folders\nwill be mirrored to %1 continuously.")
            .arg(p));
    m_ui.backupLabelSubtitle1->setText(tr("Choose folders to continously backup to %1:").arg(p));
    m_ui.backupLabelSubtile2->setText(tr("You can add more folders like these later"));
    m_ui.syncinfotitle->setText(tr("Sync files from %1\n to a folder on your computer").arg(p));
    m_ui.syncinfosubtitle->setText(tr("Access the contents of the %1 sync folder on your computer.").arg(p));
    m_ui.syncTitle->setText(tr("Sync folder"));
    m_ui.syncBoxLabel1->setText(tr("Enable the %1 Sync folder on this computer?").arg(p));
    m_ui.checkBox->setText(tr("Sync %1 to this computer").arg(p));
    m_ui.syncBoxLabel2->setText(tr("Location of the sync folder"));
    m_ui.syncLocationLabel->setText(m_settings->settings_sync_folder_location);
    m_ui.pushButton_7->setCursor(Qt::PointingHandCursor);
    m_ui.syncSubTitle->setText(tr("You can change sync settings later"));
    m_ui.reauthTitle->setText(tr("You need to reauthorize this device"));
    m_ui.reauthlabel->setText(tr("This device does not have a valid session."));
    m_ui.pushButton->setText(tr("GET STARTED"));
    m_ui.pushButton_2->setText(tr("START"));
    m_ui.pushButton_4->setText(tr("GOT IT"));
    m_ui.pushButton_5->setText(tr("NEXT"));
    m_ui.pushButton_6->setText(tr("GOT IT"));
    m_ui.reauthbutton->setText(tr("LOG IN"));
    m_ui.lineEdit->setPlaceholderText(tr("Choose a device name"));
    m_ui.lineEdit->setText(m_settings->settings_local_device_name);
}

void SetupDialog::setup_styles()
{
    const QString p = product();
    m_ui.webviewloginfooterbutton->setStyleSheet(setup_css::link_css(m_settings->whitelabel_link_color));
    m_ui.webviewloginfooterlabel->setStyleSheet(QString());
    for (QLabel *l :
        { m_ui.welcomeErrorLabel, m_ui.backupErrorLabel, m_ui.syncErrorLabel, m_ui.reauthErrorLabel }) {
        l->setStyleSheet(setup_css::error_css());
        l->setAlignment(Qt::AlignCenter);
        l->clear();
    }
    // The link in the text from device_created has just "#" as its target. The real address came
    // with the sign-in answer, so the argument is ignored.
    connect(
        m_ui.backupErrorLabel, &QLabel::linkActivated, this, [this](const QString &) { open_error_url(); });
    for (QLabel *l : { m_ui.welcomeSubtitle, m_ui.loadingLabel, m_ui.syncinfosubtitle,
             m_ui.backupinfosubtitle, m_ui.reauthlabel }) {
        l->setStyleSheet(setup_css::subtitle_css());
        l->setAlignment(Qt::AlignCenter);
    }
    for (QLabel *l : { m_ui.welcomeTitle, m_ui.syncinfotitle, m_ui.backupinfolabel, m_ui.reauthTitle }) {
        l->setStyleSheet(setup_css::title_css(p));
        l->setAlignment(Qt::AlignCenter);
    }
    for (QLabel *l : { m_ui.syncBoxLabel1, m_ui.syncBoxLabel2, m_ui.backupLabelSubtitle1 }) {
        l->setStyleSheet(setup_css::box_label_css());
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_ui.backupLabelSubtile2->setStyleSheet(setup_css::note_css());
    m_ui.syncSubTitle->setStyleSheet(setup_css::note_css());
    m_ui.lineEdit->setFocusPolicy(Qt::ClickFocus);
    m_ui.listWidget->setFocusPolicy(Qt::ClickFocus);
    m_ui.lineEdit->setStyleSheet(setup_css::device_name_css());
    for (QPushButton *b : { m_ui.pushButton, m_ui.pushButton_2, m_ui.pushButton_4, m_ui.pushButton_5,
             m_ui.pushButton_6, m_ui.reauthbutton }) {
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(setup_css::button_css(p));
    }
    m_ui.pushButton_7->setCursor(Qt::PointingHandCursor);
    m_ui.listWidget->setStyleSheet(setup_css::folder_list_css());
    m_ui.listWidget->setSpacing(10);
    centre({ m_ui.syncTitle });
}

QMap<QString, QString> SetupDialog::default_backup_folders()
{
    QMap<QString, QString> folders;
    // Both paths are cleaned before they are compared, so a trailing slash cannot make the home
    // folder look like another one.
    const QString home = QDir::cleanPath(QDir::homePath());
    const auto add = [&](const QString &name, QStandardPaths::StandardLocation where) {
        const QString path = QDir::cleanPath(QStandardPaths::writableLocation(where));
        // Where a standard folder is missing the system names the home
        // itself, which is no default folder; the main program refuses
        // folders that do not exist.
        if (path.isEmpty() || path == home || !QFileInfo(path).isDir())
            return;
        folders.insert(name, path);
    };
    add(QObject::tr("My Documents"), QStandardPaths::DocumentsLocation);
    add(QObject::tr("My Pictures"), QStandardPaths::PicturesLocation);
    add(QObject::tr("Desktop"), QStandardPaths::DesktopLocation);
    return folders;
}

int SetupDialog::current_page() const
{
    return m_ui.stackedWidget->currentIndex();
}

// Page and title change together here. The old index and name are read before the switch, because
// the log line reports both ends of the move.
void SetupDialog::go_to_page(int index)
{
    const int old = m_ui.stackedWidget->currentIndex();
    const QString oldName = m_ui.stackedWidget->currentWidget()->objectName();
    m_ui.stackedWidget->setCurrentIndex(index);
    setWindowTitle(m_pageTitles.value(index));
    log().debug(QStringLiteral("go [%1(%2)] >> [%3(%4)]")
                    .arg(old)
                    .arg(oldName)
                    .arg(index)
                    .arg(m_ui.stackedWidget->currentWidget()->objectName()));
}

void SetupDialog::finish(const Error &err)
{
    // One outcome per wizard: a close after the end is no cancellation.
    if (m_finished)
        return;
    // Set before the callback runs, so a close triggered from within it reports nothing more.
    // Clearing m_awaiting makes expect drop answers that are still on their way.
    m_finished = true;
    m_awaiting = Awaiting::Nothing;
    if (m_done)
        m_done(err);
}

// A match clears the wait, so the same answer arriving twice is handled once. Callers set
// m_awaiting before they emit their request, because a directly connected receiver could answer
// before emit returns.
bool SetupDialog::expect(Awaiting what, const char *answer)
{
    if (m_awaiting != what) {
        log().warn(QStringLiteral("%1 that nothing waits for, ignored").arg(QLatin1String(answer)));
        return false;
    }
    m_awaiting = Awaiting::Nothing;
    return true;
}

// Without a configuration the URL is empty; may_open_in_browser then still allows https addresses
// but no http one.
QUrl SetupDialog::provider_url() const
{
    return m_config && m_config->ptr ? QUrl(m_config->ptr->authorization_endpoint) : QUrl();
}

void SetupDialog::open_error_url()
{
    open_in_system_browser(QUrl(m_errorButtonUrl, QUrl::TolerantMode), provider_url());
}

void SetupDialog::on_pushButton_clicked()
{
    sign_in_pressed(true);
}

void SetupDialog::on_reauthbutton_clicked()
{
    sign_in_pressed(false);
}

void SetupDialog::sign_in_pressed(bool welcomePage)
{
    // After a lock error the button reads "Update Credit Card" and opens the address from the
    // sign-in answer; no new sign-in starts.
    if (m_lockError.code() != Error::NoError) {
        open_error_url();
        return;
    }
    if (windows_version() <= 1) {
        finish(Error(Error::Cancelled, QString()));
        hide();
        return;
    }
    // Noted before the configuration is checked: if none has come yet, the Loading page stays up
    // and set_openid_config starts the sign-in later.
    m_loginAsked = Asked::Embedded;
    m_ui.loadingLabel->setText(tr("Loading configuration"));
    go_to_page(SetupForm::Loading);
    // m_config set while m_configReady is false means a configuration came but was invalid. The
    // welcome page then returns with an error, yet m_loginAsked stays, so a later valid
    // configuration still starts the sign-in.
    if (m_configReady) {
        start_web_login();
    } else if (m_config && welcomePage) {
        m_ui.welcomeErrorLabel->setText(
            tr("Unknown error. Could not load configuration. Please try again later."));
        go_to_page(SetupForm::Welcome);
    }
}

void SetupDialog::set_openid_config(std::shared_ptr<hauth::openidcconfig> cfg, bool valid)
{
    // An invalid configuration is stored as well; that is how sign_in_pressed tells it from one
    // that has not arrived.
    m_config = std::move(cfg);
    m_configReady = valid;
    if (!valid) {
        log().warn(QStringLiteral("invalid config. retrying in 1s"));
        QTimer::singleShot(ConfigRetryMs, this, [this] { emit need_new_config(); });
        return;
    }
    // The server is started, and its signal connected, only while it has no port. A second
    // connection would run on_callback_request twice for one callback.
    if (m_server->port() < 0) {
        m_server->set_page(hauth::login_success_page());
        if (!m_server->start(m_config->callback)) {
            m_ui.welcomeErrorLabel->setText(tr("Unable to start local server"));
            go_to_page(SetupForm::Welcome);
            return;
        }
        connect(m_server.get(), &hauth::httpserver::request, this, &SetupDialog::on_callback_request);
    }
    // The port is known once the server runs; the authorization request is built from this
    // configuration.
    m_config->port = m_server->port();
    // A browser request is cleared as soon as it starts, but Embedded stays set until the
    // callback, so another valid configuration arriving in between loads the sign-in page again.
    if (m_loginAsked == Asked::Embedded)
        start_web_login();
    else if (m_loginAsked == Asked::Browser)
        start_browser_login();
}

// The shared first half of both sign-ins; on false the caller must open nothing. A missing
// configuration fails silently, while a server that cannot resume shows an error on the page where
// the sign-in began.
bool SetupDialog::prepare_request()
{
    if (!m_config || !m_configReady || m_server->port() < 0)
        return false;
    if (!m_server->resume()) {
        m_ui.welcomeErrorLabel->setText(tr("Unable to start local server"));
        go_to_page(m_reauthorisation ? SetupForm::Reauth : SetupForm::Welcome);
        return false;
    }
    m_config->port = m_server->port();
    m_request = entryway::make_authorization_request(m_config, m_settings->settings_language);
    // The server learns this request's state before any page is opened, so no callback can come in
    // ahead of it.
    m_server->expect(m_request->state);
    return true;
}

void SetupDialog::start_web_login()
{
    m_ui.reauthErrorLabel->clear();
    m_ui.welcomeErrorLabel->clear();
    if (!prepare_request())
        return;
    // Created on the first sign-in and reused for retries. Cookies kept in the profile are deleted
    // at creation, not before each retry.
    if (!m_webView) {
        m_webView = new QWebEngineView(m_ui.webview);
        m_webView->page()->profile()->cookieStore()->deleteAllCookies();
        m_ui.webview->layout()->addWidget(m_webView);
        m_webView->show();
    }
    m_webView->load(m_request->url);
    m_webView->show();
    // Watches from an earlier attempt are dropped; otherwise every retry would add a pair and one
    // failed load would be handled several times.
    disconnect(m_loadWatch);
    disconnect(m_urlChangeWatch);
    // A successful load leaves this watch armed, so a failure on a later page of the sign-in is
    // caught too. The first failure returns to the starting page and disarms it.
    m_loadWatch = connect(m_webView->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            return;
        // The query is left out of the log because it holds the parameters of the sign-in request.
        log().warn(
            QStringLiteral("error loading view: %1").arg(m_webView->url().toString(QUrl::RemoveQuery)));
        const QString text = tr("Temporary server error. Please try again.");
        if (m_reauthorisation) {
            m_ui.reauthErrorLabel->setText(text);
            go_to_page(SetupForm::Reauth);
        } else {
            m_ui.welcomeErrorLabel->setText(text);
            go_to_page(SetupForm::Welcome);
        }
        disconnect(m_loadWatch);
    });
    // The Loading page stays until the view first changes its address; then the web page is shown
    // and the watch removes itself, so later redirects do not switch pages again.
    m_urlChangeWatch = connect(m_webView, &QWebEngineView::urlChanged, this, [this](const QUrl &) {
        go_to_page(SetupForm::WebView);
        disconnect(m_urlChangeWatch);
    });
}

void SetupDialog::start_browser_login()
{
    if (!m_configReady) {
        // Until the configuration arrives the request cannot be built.
        m_loginAsked = Asked::Browser;
        m_ui.loadingLabel->setText(tr("Loading configuration"));
        go_to_page(SetupForm::Loading);
        return;
    }
    // Cleared because this attempt runs now. It also withdraws an embedded sign-in asked for
    // earlier, so a later configuration does not start one beside the browser.
    m_loginAsked = Asked::Nothing;
    // Waiting for a browser that never opened would hang: stay where the user is.
    if (!prepare_request() || !open_in_system_browser(m_request->url, provider_url()))
        return;
    m_ui.loadingLabel->setText(tr("Waiting for login hint from browser"));
    go_to_page(SetupForm::Loading);
}

void SetupDialog::on_callback_request(const QString &method, const QString &path, const QVariantMap &params)
{
    // Only the configured callback path moves the wizard on. Another path is logged and changes no
    // state, though the window is raised in both cases.
    Q_UNUSED(method)
    if (m_config && path == m_config->callback) {
        QTimer::singleShot(RaiseDelayMs, this, [this] {
            show();
            raise();
        });
        m_ui.loadingLabel->setText(tr("Configuring session"));
        go_to_page(SetupForm::Loading);
        m_loginAsked = Asked::Nothing;
        m_awaiting = Awaiting::Login;
        // A callback without a code parameter is passed on too, with an empty code.
        emit login_request(m_config, params.value(QStringLiteral("code")).toString());
    } else {
        log().warn(QStringLiteral("invalid callback [%1]").arg(path));
    }
    raise();
}

void SetupDialog::login_response(Error err, QString errorbuttonurl, QStringList devicenames)
{
    if (!expect(Awaiting::Login, "sign-in answer"))
        return;
    // Kept on success as well, because the upgrade link that device_created may show opens this
    // address later.
    m_errorButtonUrl = errorbuttonurl;
    if (err.code() == Error::NoError) {
        // Kept for on_pushButton_5_clicked, which compares the typed name with them.
        m_deviceNames = devicenames;
        if (m_reauthorisation)
            finish(err);
        else
            go_to_page(SetupForm::BackupInfo);
        return;
    }
    switch (err.code()) {
    case Error::ReadPaymentLock:
    case Error::ReadExpireLock:
    case Error::TerminationExpireLock:
    case Error::TerminationPaymentLock: {
        // Storing the error changes what both sign-in buttons do, as sign_in_pressed tests it
        // first. Labels and buttons of both pages are set, so it does not matter which one is
        // shown.
        m_lockError = err;
        const QString text = tr("Your account is locked. You can unlock it by updating your credit card");
        m_ui.welcomeErrorLabel->setText(text);
        m_ui.reauthErrorLabel->setText(text);
        m_ui.pushButton->setText(tr("Update Credit Card"));
        m_ui.reauthbutton->setText(tr("Update Credit Card"));
        break;
    }
    default:
        m_ui.welcomeErrorLabel->setText(err.message());
        m_ui.reauthErrorLabel->setText(err.message());
    }
    go_to_page(m_reauthorisation ? SetupForm::Reauth : SetupForm::Welcome);
}

void SetupDialog::on_pushButton_4_clicked()
{
    m_ui.lineEdit->setFocus();
    go_to_page(SetupForm::Backup);
}

// The pointer stays usable: close on a widget without WA_DeleteOnClose just hides it, so
// start_web_login can load and show the same view again.
void SetupDialog::hide_web_view()
{
    if (m_webView) {
        m_webView->hide();
        m_webView->close();
    }
}

void SetupDialog::on_pushButton_5_clicked()
{
    m_ui.backupErrorLabel->clear();
    // No value means the name was refused; the user stays on the page and no request is sent.
    const std::optional<QString> name = entryway::sanitize_device_name(m_ui.lineEdit->text());
    if (!name) {
        m_ui.backupErrorLabel->setText(
            tr("Devicename is invalid. Must be between 4 and 64 characters and not contain the following: %1")
                .arg(entryway::forbidden_device_name_chars()));
        return;
    }
    m_ui.loadingLabel->setText(tr("Connecting device and adding folders..."));
    go_to_page(SetupForm::Loading);
    QString deviceName = *name;
    // Spelling of a known device wins. If the account has "Office-PC" and the user types
    // "office-pc", the request carries "Office-PC" as the device and "office-pc" as the display
    // name. The first match ends the search.
    for (const QString &existing : qAsConst(m_deviceNames)) {
        if (existing.compare(*name, Qt::CaseInsensitive) == 0) {
            log().warn(QStringLiteral("Devicename case mismatch: [%1] != [%2]").arg(*name, existing));
            deviceName = existing;
            break;
        }
    }
    hide_web_view();
    m_awaiting = Awaiting::Device;
    emit device_create_request(deviceName, *name);
}

void SetupDialog::device_created(Error err)
{
    if (!expect(Awaiting::Device, "device answer"))
        return;
    if (err.code() != Error::NoError) {
        // Just the capacity error gets its own text with a link; any other error shows its own
        // message.
        m_ui.backupErrorLabel->setText(
            err.code() == Error::CapacityError ? tr(
                "Your subscription does not allow additional devices. You can <a href=\"#\">upgrade</a> your "
                "subscription to get unlimited devices.")
                                               : err.message());
        go_to_page(SetupForm::Backup);
        return;
    }
    request_backup_folders();
}

void SetupDialog::request_backup_folders()
{
    QList<backup_folder> folders;
    for (const defaultfolderwidget *row : qAsConst(m_folderRows)) {
        if (row->isChecked())
            folders.append({ row->name(), QDir::fromNativeSeparators(row->path()) });
    }
    // With no row ticked there is no answer to wait for, so the request is skipped. Whether a row
    // has finished counting its size plays no part.
    if (folders.isEmpty()) {
        go_to_page(SetupForm::SyncInfo);
        return;
    }
    m_ui.loadingLabel->setText(tr("Adding folders to backup"));
    go_to_page(SetupForm::Loading);
    m_awaiting = Awaiting::Folders;
    emit add_backup_folders_request(folders);
}

void SetupDialog::added_backup_folders(Error err)
{
    if (!expect(Awaiting::Folders, "backup folder answer"))
        return;
    if (err.code() != Error::NoError) {
        m_ui.backupErrorLabel->setText(err.message());
        // Pressing NEXT on this page repeats the device request before the folders are sent again.
        go_to_page(SetupForm::Backup);
        return;
    }
    go_to_page(SetupForm::SyncInfo);
}

void SetupDialog::on_pushButton_6_clicked()
{
    go_to_page(SetupForm::Sync);
}

// Label and button change together, so the location cannot be edited while sync is off. A partly
// checked state changes nothing.
void SetupDialog::on_checkBox_stateChanged(int arg1)
{
    if (arg1 == Qt::Unchecked) {
        m_ui.syncLocationLabel->setStyleSheet(setup_css::location_disabled_css());
        m_ui.pushButton_7->setEnabled(false);
        m_ui.pushButton_7->setStyleSheet(setup_css::change_link_disabled_css());
    } else if (arg1 == Qt::Checked) {
        m_ui.syncLocationLabel->setStyleSheet(setup_css::location_enabled_css());
        m_ui.pushButton_7->setEnabled(true);
        m_ui.pushButton_7->setStyleSheet(setup_css::change_link_enabled_css());
    }
}

// Shows a box for a refused folder and for one inside the program folder. Storage that is not
// internal gets no box, so callers must put a text in syncErrorLabel whenever this returns false.
bool SetupDialog::validate_sync_folder(const QString &path)
{
    const entryway::SyncFolderVerdict verdict = entryway::check_sync_folder(path,
        m_settings->settings_syncfolder_should_check_capabilities, QCoreApplication::applicationDirPath());
    if (verdict == entryway::SyncFolderVerdict::InsideProgramFolder
        || verdict == entryway::SyncFolderVerdict::Refused) {
        auto *box
            = new QMessageBox(QMessageBox::Critical, product(), tr("Invalid sync folder"), QMessageBox::Ok);
        box->setObjectName(QStringLiteral("invalidSyncFolderBox"));
        box->setInformativeText(verdict == entryway::SyncFolderVerdict::Refused
                ? tr("%1 cannot be the sync folder: choose a folder of your own, not the home folder itself "
                     "or a folder of the system.")
                      .arg(path)
                : tr("The sync folder cannot be placed in the installation directory"));
        // The box has no parent and show returns at once, so it must free itself when closed.
        // Until then its modality blocks the other windows.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    return verdict == entryway::SyncFolderVerdict::Accepted;
}

void SetupDialog::on_pushButton_7_clicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Choose %1 sync folder").arg(product()), m_startFolder, QFileDialog::ShowDirsOnly);
    // Empty means the dialog was cancelled; the location chosen before stays.
    if (chosen.isEmpty())
        return;
    // Picking /home/me with the folder name Box gives /home/me/Box, so the path checked and shown
    // is usually below the picked one.
    const QString path = entryway::sync_folder_for_choice(chosen, m_settings->whitelabel_syncfolder_name);
    // The label is where the chosen path is stored: on_pushButton_2_clicked reads it back. It is
    // set even for an invalid choice, so that the error refers to the path on screen.
    m_ui.syncLocationLabel->setText(path);
    if (validate_sync_folder(path))
        m_ui.syncErrorLabel->clear();
    else
        m_ui.syncErrorLabel->setText(tr("Invalid location for sync. Must be on an internal drive"));
}

void SetupDialog::on_pushButton_2_clicked()
{
    if (m_ui.checkBox->isChecked()) {
        request_sync_setup(m_ui.syncLocationLabel->text());
        return;
    }
    // With sync off no request is sent, and the wizard ends here.
    finish(Error());
    hide();
}

void SetupDialog::request_sync_setup(const QString &path)
{
    m_ui.loadingLabel->setText(tr("Synchronizing setup to %1...").arg(path));
    go_to_page(SetupForm::Loading);
    // Checked again, because the label may still hold the location from the settings, which has
    // not been through this check, or a choice that failed it.
    if (!validate_sync_folder(path)) {
        m_ui.syncErrorLabel->setText(tr("Invalid location for sync folder. Must be on an internal drive."));
        go_to_page(SetupForm::Sync);
        return;
    }
    login_ipc::setup_sync_request_data req;
    req.local = path;
    m_awaiting = Awaiting::Sync;
    emit setup_sync_request_please(req);
}

void SetupDialog::setup_sync(Error err)
{
    if (!expect(Awaiting::Sync, "sync answer"))
        return;
    if (err.code() != Error::NoError) {
        m_ui.syncErrorLabel->setText(err.message());
        go_to_page(SetupForm::Sync);
        return;
    }
    // Reported before the window hides, so closing it afterwards cannot turn the success into a
    // cancellation.
    finish(err);
    hide();
}

// Closing before the end counts as cancelling; once an outcome has been reported, finish returns
// at once and the close just hides the web view.
void SetupDialog::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    hide_web_view();
    finish(Error(Error::Cancelled, QString()));
}

void SetupDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

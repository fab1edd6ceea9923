// Sharing a file of the sync folder from the file manager's menu: the
// service makes the file's public link, which goes on the clipboard.
#include "harvoclient.h"

#include "applicationstate.h"
#include "backupengine.h"
#include "config/syncdata.h"
#include "harvolinks.h"
#include "hcfile.h"
#include "hcsettings.h"
#include "listingreader.h"
#include "logger.h"
#include "shellengineparts.h"
#include "stub.h"
#include "syncfolder/syncsettings.h"
#include "tray/hcsystemtray.h"
#include "traymessage.h"
#include "whitelabel.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

// The first file element of the reply, or an empty record.
HCFile sharedFile(const QByteArray &data)
{
    ListingReader reader(data);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.next() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("file"))
            return HCFile::readElement(reader);
    }
    return HCFile();
}

bool isWebUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

// base + the reply's path, when together they make a link of base's host:
// a path that is no path ("@host", "//host") would send the user elsewhere.
QString shareLink(const QString &base, const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return QString();
    const QString link = base + path;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host() != QUrl(base).host())
        return QString();
    return link;
}

} // namespace

backupwrapper *HarvoClient::backupFacade() const
{
    return m_backupEngine ? m_backupEngine->facade() : nullptr;
}

ShellManager *HarvoClient::shellManager() const
{
    return m_engineParts ? m_engineParts->shellManager() : nullptr;
}

QString HarvoClient::sync_service_path(const QString &root, const QString &path)
{
    // "root/../x" lies outside, on the service too.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (root.isEmpty() || cleanPath.size() <= cleanRoot.size() || !cleanPath.startsWith(cleanRoot)
        || cleanPath.at(cleanRoot.size()) != QLatin1Char('/'))
        return QString();
    return syncsettings::record(cleanRoot).remote + cleanPath.mid(cleanRoot.size());
}

void HarvoClient::on_share_file(const QString &path)
{
    const QString servicePath = sync_service_path(HCSettings::instance()->syncFolderLocation(), path);
    if (servicePath.isEmpty()) {
        log().warn(QStringLiteral("Cannot share a file outside the sync folder: %1").arg(path));
        show_share_failure();
        return;
    }
    log().debug(QStringLiteral("Sharing %1").arg(servicePath));
    const QPointer<HarvoClient> self(this);
    m_apiStub->get_and_process(servicePath,
        [self, servicePath](QByteArray data, Error err) {
            if (self)
                self->share_answered(servicePath, data, err);
        },
        { { QStringLiteral("mode"), QStringLiteral("enableShare") } });
}

void HarvoClient::share_answered(const QString &servicePath, const QByteArray &data, const Error &err)
{
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Unable to share %1: %2").arg(servicePath, err.message()));
        show_share_failure();
        return;
    }
    const HCFile file = sharedFile(data);
    const HCSystemTray *tray = tray_icon();
    QString base = tray ? tray->links().link(HarvoLinks::DisplayName) : QString();
    // The links are the service's too: one that is no web address is not a base.
    if (!isWebUrl(base))
        base = QStringLiteral("https://") + WhiteLabel::instance()->brandWebHost();
    const QString link = shareLink(base, file.publicSharePath);
    // A reply without a usable link has shared nothing the user could pass on.
    if (link.isEmpty()) {
        log().warn(QStringLiteral("No public link in the share reply for %1").arg(servicePath));
        show_share_failure();
        return;
    }
    QGuiApplication::clipboard()->setText(link);
    log().info(QStringLiteral("Shared %1").arg(servicePath));
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("File shared!"),
        tr("The link to the shared file was copied to your clipboard"), {}, Harvo::TrayMessage::Notice));
}

void HarvoClient::show_share_failure()
{
    // Modal, but not run here: the answer came from a callback of the API handle.
    auto *box = new QMessageBox;
    box->setObjectName(QStringLiteral("shareFailedBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(WhiteLabel::instance()->productName());
    box->setIcon(QMessageBox::Warning);
    box->setText(tr("Unable to share file"));
    box->setInformativeText(tr("The file could not be found on the server"));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

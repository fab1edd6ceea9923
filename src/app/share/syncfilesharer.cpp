// Sharing a file of the sync folder from the file manager's menu: the
// service makes the file's public link, which goes on the clipboard.
#include "share/syncfilesharer.h"

#include "applicationstate.h"
#include "config/syncdata.h"
#include "harvolinks.h"
#include "hcfile.h"
#include "hcsettings.h"
#include "listingreader.h"
#include "logger.h"
#include "stub.h"
#include "syncfolder/syncsettings.h"
#include "tray/hcsystemtray.h"
#include "traymessage.h"
#include "whitelabel.h"

#include <QClipboard>
#include <QCoreApplication>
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

// The application's own texts: translated as they were before sharing had a class.
QString uiText(const char *source)
{
    return QCoreApplication::translate("HarvoClient", source);
}

} // namespace

SyncFileSharer::SyncFileSharer(std::shared_ptr<Hftp::stub> api, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
{
}

// A path that is no path ("@host", "//host") would send the user elsewhere.
QString SyncFileSharer::link(const QString &base, const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return QString();
    const QString link = base + path;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host() != QUrl(base).host())
        return QString();
    return link;
}

QString SyncFileSharer::servicePath(const QString &root, const QString &path)
{
    // "root/../x" lies outside, on the service too.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (root.isEmpty() || cleanPath.size() <= cleanRoot.size() || !cleanPath.startsWith(cleanRoot)
        || cleanPath.at(cleanRoot.size()) != QLatin1Char('/'))
        return QString();
    return syncsettings::record(cleanRoot).remote + cleanPath.mid(cleanRoot.size());
}

void SyncFileSharer::share(const QString &path)
{
    const QString remote = servicePath(HCSettings::instance()->syncFolderLocation(), path);
    if (remote.isEmpty()) {
        log().warn(QStringLiteral("Cannot share a file outside the sync folder: %1").arg(path));
        showFailure();
        return;
    }
    log().debug(QStringLiteral("Sharing %1").arg(remote));
    const QPointer<SyncFileSharer> self(this);
    m_api->get_and_process(remote,
        [self, remote](QByteArray data, Error err) {
            if (self)
                self->answered(remote, data, err);
        },
        { { QStringLiteral("mode"), QStringLiteral("enableShare") } });
}

void SyncFileSharer::answered(const QString &remote, const QByteArray &data, const Error &err)
{
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Unable to share %1: %2").arg(remote, err.message()));
        showFailure();
        return;
    }
    const HCFile file = sharedFile(data);
    const HCSystemTray *tray = tray_icon();
    QString base = tray ? tray->links().link(HarvoLinks::DisplayName) : QString();
    // The links are the service's too: one that is no web address is not a base.
    if (!isWebUrl(base))
        base = QStringLiteral("https://") + WhiteLabel::instance()->brandWebHost();
    const QString link = SyncFileSharer::link(base, file.publicSharePath);
    // A reply without a usable link has shared nothing the user could pass on.
    if (link.isEmpty()) {
        log().warn(QStringLiteral("No public link in the share reply for %1").arg(remote));
        showFailure();
        return;
    }
    QGuiApplication::clipboard()->setText(link);
    log().info(QStringLiteral("Shared %1").arg(remote));
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(uiText("File shared!"),
        uiText("The link to the shared file was copied to your clipboard"), {}, Harvo::TrayMessage::Notice));
}

void SyncFileSharer::showFailure()
{
    // Modal, but not run here: the answer came from a callback of the API handle.
    auto *box = new QMessageBox;
    box->setObjectName(QStringLiteral("shareFailedBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(WhiteLabel::instance()->productName());
    box->setIcon(QMessageBox::Warning);
    box->setText(uiText("Unable to share file"));
    box->setInformativeText(uiText("The file could not be found on the server"));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

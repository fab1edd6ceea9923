#include "fakeinspecthandler.h"

#include "fakehfsmodel.h"
#include "fakeuploadhandler.h"

#include <QCryptographicHash>

namespace {

FakeReply lines(const QStringList &items)
{
    return FakeReply::ok(
        items.isEmpty() ? QByteArray() : (items.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace

FakeInspectHandler::FakeInspectHandler(
    std::shared_ptr<FakeHfsModel> model, std::shared_ptr<FakeUploadHandler> uploads)
    : m_model(std::move(model))
    , m_uploads(std::move(uploads))
{
}

bool FakeInspectHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    if (request.method != "GET" || !request.path.startsWith(QLatin1String("/_fake/")))
        return false;
    if (request.path == QLatin1String("/_fake/uploads")) {
        QStringList items;
        if (m_uploads) {
            for (const QString &path : m_uploads->paths()) {
                const QByteArray content = m_uploads->content(path);
                items << QString::fromLatin1(
                             QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())
                        + QLatin1Char(' ') + QString::number(content.size()) + QLatin1Char(' ') + path;
            }
        }
        items.sort();
        *reply = lines(items);
        return true;
    }
    if (request.path == QLatin1String("/_fake/uploadstats")) {
        QStringList items;
        if (m_uploads) {
            items << QStringLiteral("allocates %1").arg(m_uploads->allocateCount())
                  << QStringLiteral("data-requests %1").arg(m_uploads->dataRequestCount())
                  << QStringLiteral("data-bytes %1").arg(m_uploads->dataBytesReceived())
                  << QStringLiteral("data-bytes-arrived %1").arg(m_uploads->dataBytesArrived());
        }
        *reply = lines(items);
        return true;
    }
    const QString user = request.queryItem(QStringLiteral("user"));
    if (!m_model->hasUser(user)) {
        *reply = FakeReply::withStatus(404, "unknown user\n");
        return true;
    }
    const QString device = request.queryItem(QStringLiteral("device"));
    if (request.path == QLatin1String("/_fake/devices")) {
        *reply = lines(m_model->devices(user));
    } else if (request.path == QLatin1String("/_fake/tree")) {
        *reply = lines(m_model->tree(user, device, request.queryItem(QStringLiteral("mountpoint")),
            request.queryItem(QStringLiteral("deleted")) == QLatin1String("1")));
    } else if (request.path == QLatin1String("/_fake/mountpoints")) {
        QStringList items;
        const FakeHfsModel::Device record = m_model->device(user, device);
        for (auto it = record.mountpoints.cbegin(); it != record.mountpoints.cend(); ++it)
            items << it.key() + (it->deleted ? QStringLiteral(" deleted") : QStringLiteral(" live"));
        *reply = lines(items);
    } else {
        *reply = FakeReply::withStatus(404, "no such view\n");
    }
    return true;
}

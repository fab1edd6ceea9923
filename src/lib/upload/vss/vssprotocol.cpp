/*
 * Builds and reads the texts of the channel. resultName and stateOfResultName share one table, so
 * a state from 0 to 6 survives the way out and back, and anything else becomes -1.
 */
#include "vssprotocol.h"

#include <QRandomGenerator>
#include <QStandardPaths>

namespace HVss::protocol {

namespace {

// The index is the RequestState value, so the order must match the enum: entry 5 is NoFilesToCopy.
const char *const resultNames[] = {
    "MSG_HELLOWORK_RESPONSE_INITIALFAIL",
    "MSG_HELLOWORK_RESPONSE_SUCCESS",
    "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS",
    "MSG_HELLOWORK_RESPONSE_FAIL",
    "MSG_HELLOWORK_RESPONSE_VSSFAIL",
    "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY",
    "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION",
};
constexpr int resultNameCount = int(sizeof(resultNames) / sizeof(resultNames[0]));

} // namespace

QByteArray socketIdentity()
{
    QByteArray identity = clientIdentity();
    const quint64 unique = QRandomGenerator::system()->generate64();
    // The length is given because random bytes may hold zeros; the identity is 11 + 8 = 19 bytes.
    identity.append(reinterpret_cast<const char *>(&unique), int(sizeof(unique)));
    return identity;
}

QString serviceFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/HarvoVSS");
}

QString serviceLogPath()
{
    return serviceFolder() + QStringLiteral("/VssRequester.log");
}

QString resultName(qint32 state)
{
    if (state < 0 || state >= resultNameCount)
        return QStringLiteral("MSG_UNKNOWN_ERROR");
    return QString::fromLatin1(resultNames[state]);
}

qint32 stateOfResultName(const QString &name)
{
    for (int state = 0; state < resultNameCount; ++state) {
        if (name == QLatin1String(resultNames[state]))
            return state;
    }
    return -1;
}

QByteArray workBody(const QString &folder, const QStringList &files)
{
    QString text = QLatin1String(workToken) + QLatin1Char('?') + folder + QLatin1Char('?');
    for (const QString &file : files)
        text += file + QLatin1Char('?');
    QByteArray body = text.toUtf8();
    // size() leaves out QByteArray's own terminator, so the zero that ends the frame has to be
    // appended.
    body.append('\0');
    return body;
}

} // namespace HVss::protocol

/*
 * Starts the running executable again with a changed environment and judges it by its exit; the
 * tag variable tells the child it is one.
 */
#include "localerun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace localerun {

namespace {
const char tagVariable[] = "HARVO_TST_LOCALE";
}

QString childLocaleTag()
{
    return qEnvironmentVariable(tagVariable);
}

bool runSelfInLocale(
    const QString &lcAll, const QString &tag, QByteArray *output, const QStringList &functions)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), lcAll);
    env.insert(QString::fromLatin1(tagVariable), tag);
    QProcess child;
    child.setProcessEnvironment(env);
    // Merged, so readAll() also returns what the child wrote to stderr.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), functions);
    const bool finished = child.waitForFinished(120000);
    if (!finished)
        child.kill();
    // Gives a killed child time to end; finished keeps the first result, so a timeout still fails.
    child.waitForFinished(5000);
    if (output)
        *output = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace localerun

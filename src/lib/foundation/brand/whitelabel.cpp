/*
 * Makes the one edition object and settles which host a group uses: the environment's if it passes
 * the syntax check, else the edition's.
 */
#include "whitelabel.h"

#include "wl_marvola.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtGlobal>

WhiteLabel *WhiteLabel::instance()
{
    static WhiteLabel *const profile = new wl_marvola;
    return profile;
}

QString WhiteLabel::host(const QString &group) const
{
    const QString configured = hostOverride(group);
    return configured.isEmpty() ? defaultHost(group) : configured;
}

bool WhiteLabel::isPlainHost(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"));
    return plain.match(text).hasMatch();
}

QString WhiteLabel::hostOverride(const QString &group)
{
    const QByteArray names[]
        = { "HARVO_" + group.toUpper().toLatin1() + "_HOST", QByteArray("HARVO_SERVICE_HOST") };
    // A refused group value does not end the search: HARVO_SERVICE_HOST is still tried before the
    // edition's default applies.
    for (const QByteArray &name : names) {
        const QString value = qEnvironmentVariable(name.constData()).trimmed();
        if (value.isEmpty())
            continue;
        if (isPlainHost(value))
            return value;
        qWarning("Ignoring %s: not a host name with an optional port", name.constData());
    }
    return {};
}

QString WhiteLabel::shellFolderIcon(const QString &programPath)
{
    QString path = programPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path + QStringLiteral(",0");
}

QString shell_folder_icon()
{
    // Needs a live QCoreApplication, which is where the program's path comes from.
    return WhiteLabel::shellFolderIcon(QCoreApplication::applicationFilePath());
}

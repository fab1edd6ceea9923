/*
 * Converts between dotted version text and four numbers that can be ordered. One unreadable part
 * becomes -1, and that is enough to make the whole version unset, which keeps it out of any
 * ordering and prints it as Unknown.
 */
#include "clientversion.h"

#include <QStringList>

#include <tuple>

ClientVersion::ClientVersion(qint32 major, qint32 minor, qint32 patch, qint32 build)
    : major(major)
    , minor(minor)
    , patch(patch)
    , build(build)
{
}

ClientVersion ClientVersion::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return ClientVersion();
    qint32 numbers[4];
    for (int i = 0; i < 4; ++i) {
        // For example, "1.+2.3.4" gives 1, -1, 3, 4, which isSet() then rejects as a whole.
        bool ok = false;
        const int value = parts.at(i).toInt(&ok, 10);
        // Versions count up from 0; a sign or a blank is no version part.
        numbers[i] = ok && value >= 0 && !parts.at(i).startsWith(QLatin1Char('+')) ? value : -1;
    }
    return ClientVersion(numbers[0], numbers[1], numbers[2], numbers[3]);
}

bool ClientVersion::isSet() const
{
    return major != -1 && minor != -1 && patch != -1 && build != -1;
}

QString ClientVersion::toString() const
{
    if (!isSet())
        return QStringLiteral("Unknown");
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(build);
}

bool ClientVersion::isNewerThan(const ClientVersion &other) const
{
    if (!isSet() || !other.isSet())
        return false;
    return std::tie(major, minor, patch, build)
        > std::tie(other.major, other.minor, other.patch, other.build);
}

bool ClientVersion::operator==(const ClientVersion &other) const
{
    // Because forced counts here, two versions can be unequal although neither is newer.
    return major == other.major && minor == other.minor && patch == other.patch && build == other.build
        && forced == other.forced;
}

void ClientVersion::registerMetaType()
{
    qRegisterMetaType<ClientVersion>("ClientVersion");
}

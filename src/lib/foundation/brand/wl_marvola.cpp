/*
 * Supplies the values of one edition: fixed names, colours and identifiers, plus hosts, page links
 * and keys that can depend on the environment. Host getters go through WhiteLabel::host(), which
 * asks the environment first and calls back into defaultHost() for the table's entry. Page links
 * are built on brandWebHost() and so follow the same override. Some getters return another
 * getter's value, so changing one literal can change several answers.
 */
#include "wl_marvola.h"

#include "hcsettings.h"

#include <QHash>

namespace {

const QHash<QString, QString> &defaultHosts()
{
    // Built once, on the first call. Keys are matched case-sensitively, so a group must be given
    // in lower case here, although hostOverride() accepts either case.
    static const QHash<QString, QString> hosts = {
        { QStringLiteral("api"), QStringLiteral("api.harvo.example") },
        { QStringLiteral("web"), QStringLiteral("www.harvo.example") },
        { QStringLiteral("company"), QStringLiteral("harvo.example") },
        { QStringLiteral("storage"), QStringLiteral("storage.harvo.example") },
        { QStringLiteral("download"), QStringLiteral("dl.harvo.example") },
        { QStringLiteral("upload"), QStringLiteral("upload.harvo.example") },
        { QStringLiteral("tasks"), QStringLiteral("tasks.harvo.example") },
        { QStringLiteral("liststream"), QStringLiteral("list.harvo.example") },
        { QStringLiteral("auth"), QStringLiteral("auth.harvo.example") },
        { QStringLiteral("push"), QStringLiteral("push.harvo.example") },
        { QStringLiteral("update"), QStringLiteral("update.harvo.example") },
        { QStringLiteral("metrics"), QStringLiteral("metrics.harvo.example") },
        { QStringLiteral("reports"), QStringLiteral("reports.harvo.example") },
    };
    return hosts;
}

} // namespace

QString wl_marvola::orgDomain() const
{
    return QStringLiteral("harvo.example");
}
QString wl_marvola::brandShortName() const
{
    return QStringLiteral("Marvola");
}
QString wl_marvola::orgName() const
{
    return QStringLiteral("Harvo");
}
QString wl_marvola::appName() const
{
    return QStringLiteral("HarvoClient");
}
QString wl_marvola::logFileName() const
{
    return QStringLiteral("harvo.log");
}
QString wl_marvola::tempDirName() const
{
    // Follows orgName(), as runKeyValueName() does: renaming the organisation also renames the
    // temporary folder and the log-on start entry.
    return orgName();
}
QString wl_marvola::brandCode() const
{
    return QStringLiteral("MARVOLA");
}
QString wl_marvola::productName() const
{
    return QStringLiteral("Marvola Zoziz");
}
QString wl_marvola::productDisplayName() const
{
    return productName();
}
QString wl_marvola::supportEmail() const
{
    return QStringLiteral("support@harvo.example");
}
QString wl_marvola::spareText1() const
{
    return {};
}
QString wl_marvola::upgradeUrl() const
{
    return QStringLiteral("https://%1/account/upgrade").arg(brandWebHost());
}
QString wl_marvola::spareText2() const
{
    return {};
}
QString wl_marvola::codeLinkUrl() const
{
    return {};
}
QString wl_marvola::companyWebHost() const
{
    return host(QStringLiteral("company"));
}
QString wl_marvola::brandWebHost() const
{
    return host(QStringLiteral("web"));
}

QString wl_marvola::photosAppName() const
{
    // The language is asked at each call, so callers should not keep the result across a language
    // change. Any language but "nb" gets the English name.
    if (HCSettings::instance()->language() == QLatin1String("nb"))
        return QString::fromUtf8("Marvola Foto");
    return QString::fromUtf8("Marvola Photos");
}

bool wl_marvola::spareFlag1() const
{
    return false;
}
QString wl_marvola::runKeyValueName() const
{
    return orgName();
}
QString wl_marvola::appName2() const
{
    return appName();
}
QString wl_marvola::brandId() const
{
    return QStringLiteral("marvola");
}

QString wl_marvola::linksApiKey() const
{
    const QString configured = qEnvironmentVariable("HARVO_LINKS_API_KEY");
    // An unset and an empty variable look the same here, and both give the built-in key.
    return configured.isEmpty() ? QStringLiteral("pK7wRz2QmT9vLx4NbH6sYc1FgJ8dUe") : configured;
}

QByteArray wl_marvola::crashLoggerApiKey() const
{
    // Unlike the links and metrics keys, this one has no environment variable that replaces it.
    return QByteArrayLiteral("Vq3nTx8LrB5mWc2KpZ7hNd4GsJ9fYa6E");
}

QString wl_marvola::labelColour1() const
{
    return QStringLiteral("#bbbbbb");
}
QString wl_marvola::labelColour2() const
{
    return QStringLiteral("#efefef");
}
QString wl_marvola::labelColour3() const
{
    return QStringLiteral("#ffffff");
}
QString wl_marvola::labelColour4() const
{
    return labelColour3();
}
QString wl_marvola::apiHost() const
{
    return host(QStringLiteral("api"));
}
QString wl_marvola::syncFolderName() const
{
    // A literal of its own with the same text as productName(); changing one leaves the other as
    // it is.
    return QString::fromUtf8("Marvola Zoziz");
}
QString wl_marvola::spareText3() const
{
    return {};
}
QString wl_marvola::spareText4() const
{
    return {};
}
bool wl_marvola::spareFlag2() const
{
    return true;
}
QString wl_marvola::spareText5() const
{
    return QStringLiteral("qpwoeirutyzmxncbvqpwoeirutyzmxncbvqpwoeirutyzmxn");
}
QString wl_marvola::linkColour() const
{
    return QStringLiteral("#295FC7");
}

QUuid wl_marvola::shellFolderClsid() const
{
    // QUuid turns text it cannot parse into a null id, so a typing slip here would show only at
    // run time.
    return QUuid(QStringLiteral("{6f3c2a10-8b4e-11ee-9d2a-5f52bd45434c}"));
}

// The sign-in program's file name in the program's folder; Linux programs
// carry no ".exe".
QString wl_marvola::setupHelperExeName() const
{
    return QStringLiteral("entryway");
}
QString wl_marvola::helperColour1() const
{
    return QStringLiteral("5F52BD");
}
QString wl_marvola::helperColour2() const
{
    return helperColour1();
}
QString wl_marvola::helperColour3() const
{
    return QStringLiteral("45434c");
}
QString wl_marvola::helperColour4() const
{
    return QStringLiteral("ffffff");
}

QString wl_marvola::metricsApiKey() const
{
    const QString configured = qEnvironmentVariable("HARVO_METRICS_API_KEY");
    // Setting the variable to an empty value does not turn metrics off, because the built-in key
    // is then used.
    return configured.isEmpty() ? QStringLiteral("Hb4tQxLm8ZsPe2WvKd7N") : configured;
}

QString wl_marvola::releaseNotesUrl() const
{
    return QStringLiteral("https://%1/support/release-notes").arg(brandWebHost());
}

QString wl_marvola::defaultHost(const QString &group) const
{
    // An unknown group yields an empty string and adds nothing to the table; host() passes that on
    // when no override applies.
    return defaultHosts().value(group);
}

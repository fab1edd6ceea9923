/*
 * Supplies the fixed identity of one brand: its names, hosts, web addresses, colours and flags.
 * Several getters return another getter's value, so changing orgName(), productName() or appName()
 * also changes the folder, registry-style or display names derived from it. Web addresses are
 * built on brandWebHost() and follow whatever host() returns for the "web" group, while
 * defaultHost() answers from the built-in table.
 */
#include "wl_harvo.h"

#include "hcsettings.h"

#include <QHash>

namespace {

// The table is built on the first call and then shared, so it does not depend on the start-up
// order of other static objects. The keys "api", "web" and "company" must stay spelled as the
// getters below pass them to host().
const QHash<QString, QString> &defaultHosts()
{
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

QString wl_harvo::orgDomain() const
{
    return QStringLiteral("harvo.example");
}
QString wl_harvo::brandShortName() const
{
    return QStringLiteral("Harvo");
}
QString wl_harvo::orgName() const
{
    return QStringLiteral("Harvo");
}
QString wl_harvo::appName() const
{
    return QStringLiteral("HarvoClient");
}
QString wl_harvo::logFileName() const
{
    return QStringLiteral("harvo.log");
}
QString wl_harvo::tempDirName() const
{
    // Tied to orgName(), as is runKeyValueName(): renaming the organisation moves both, and what
    // was stored under the old name is no longer found.
    return orgName();
}
QString wl_harvo::brandCode() const
{
    return QStringLiteral("HARVO");
}
QString wl_harvo::productName() const
{
    return QStringLiteral("Harvo Cloud");
}
QString wl_harvo::productDisplayName() const
{
    return productName();
}
QString wl_harvo::supportEmail() const
{
    return QStringLiteral("support@harvo.example");
}
QString wl_harvo::spareText1() const
{
    return QStringLiteral("https://%1/terms").arg(brandWebHost());
}
QString wl_harvo::upgradeUrl() const
{
    return QStringLiteral("https://%1/account/upgrade").arg(brandWebHost());
}
QString wl_harvo::spareText2() const
{
    return {};
}
QString wl_harvo::codeLinkUrl() const
{
    return {};
}
QString wl_harvo::companyWebHost() const
{
    return host(QStringLiteral("company"));
}
QString wl_harvo::brandWebHost() const
{
    return host(QStringLiteral("web"));
}

QString wl_harvo::photosAppName() const
{
    // Asked on each call, so a changed language shows at the next call. The match is exact: "nb"
    // gets the Norwegian name, "nb_NO" the English one.
    if (HCSettings::instance()->language() == QLatin1String("nb"))
        return QStringLiteral("Harvo Foto");
    return QStringLiteral("Harvo Photos");
}

bool wl_harvo::spareFlag1() const
{
    return false;
}
QString wl_harvo::runKeyValueName() const
{
    return orgName();
}
QString wl_harvo::appName2() const
{
    return appName();
}
QString wl_harvo::brandId() const
{
    return QStringLiteral("harvo");
}

QString wl_harvo::linksApiKey() const
{
    // The environment is read on each call. An unset variable and one set to nothing both select
    // the built-in value.
    const QString configured = qEnvironmentVariable("HARVO_LINKS_API_KEY");
    return configured.isEmpty() ? QStringLiteral("pK7wRz2QmT9vLx4NbH6sYc1FgJ8dUe") : configured;
}

QString wl_harvo::labelColour1() const
{
    return QStringLiteral("#bbbbbb");
}
QString wl_harvo::labelColour2() const
{
    return QStringLiteral("#efefef");
}
QString wl_harvo::labelColour3() const
{
    return QStringLiteral("#ffffff");
}
QString wl_harvo::labelColour4() const
{
    return labelColour3();
}
QString wl_harvo::apiHost() const
{
    return host(QStringLiteral("api"));
}
QString wl_harvo::syncFolderName() const
{
    // The folder name contains a blank ("Harvo Cloud"), so paths built from it need quoting on a
    // command line.
    return productName();
}
QString wl_harvo::spareText3() const
{
    return {};
}
QString wl_harvo::spareText4() const
{
    return {};
}
bool wl_harvo::spareFlag2() const
{
    return true;
}
QString wl_harvo::spareText5() const
{
    return QStringLiteral("qpwoeirutyzmxncbvqpwoeirutyzmxncbvqpwoeirutyzmxn");
}
QString wl_harvo::linkColour() const
{
    return QStringLiteral("#2A6FB0");
}

QUuid wl_harvo::shellFolderClsid() const
{
    // QUuid turns malformed text into a null id without reporting an error, so keep the braces and
    // the digit groups intact when editing.
    return QUuid(QStringLiteral("{6f3c2a10-8b4e-11ee-9d2a-5f52bd45434c}"));
}

QString wl_harvo::setupHelperExeName() const
{
    return QStringLiteral("entryway");
}
QString wl_harvo::helperColour1() const
{
    // Written without the leading "#" that linkColour() has. The digits are the same but held
    // separately, so a new colour has to be entered in both.
    return QStringLiteral("2A6FB0");
}
QString wl_harvo::helperColour2() const
{
    return helperColour1();
}
QString wl_harvo::helperColour3() const
{
    return QStringLiteral("45434c");
}
QString wl_harvo::helperColour4() const
{
    return QStringLiteral("ffffff");
}

QString wl_harvo::defaultHost(const QString &group) const
{
    // A group that is not in the table gives a null string, not an error. Keys are case-sensitive:
    // "upload" is found, "Upload" is not.
    return defaultHosts().value(group);
}

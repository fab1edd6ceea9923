/*
 * Makes the value types that restore jobs pass through queued signals known to Qt. The job manager
 * and its worker both ask for this when constructed, and the later call finds it done.
 */
#include "jobs/downloadjobdescription.h"

#include "jobs/countpair.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/restoredbeside.h"

#include <QList>

void DownloadJobDescription::registerMetaTypes()
{
    // The initialiser of a local static runs once, even with several threads calling.
    static const bool done = [] {
        Count::registerMetaType();
        qRegisterMetaType<DownloadJobDescription>("DownloadJobDescription");
        qRegisterMetaType<CountPair>("CountPair");
        qRegisterMetaType<DownloadJobDatabase::File>("DownloadJobDatabase::File");
        qRegisterMetaType<QList<DownloadJobDatabase::File>>("QList<DownloadJobDatabase::File>");
        qRegisterMetaType<QList<DownloadJobDatabase::File> *>("QList<DownloadJobDatabase::File>*");
        qRegisterMetaType<RestoredBesideList>("RestoredBesideList");
        return true;
    }();
    Q_UNUSED(done)
}

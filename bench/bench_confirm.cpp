// The full state confirmation of a sync root with nothing changed, against
// the physical work it cannot avoid: `find` over the tree plus a bare token
// loop over the same listing. The tree (100,000 files in 1,000 folders by
// default), its sync database and the listing are made first; the listing is
// served by the fake service over loopback HTTP in 16 KiB chunks, as the
// service streams it. Best of three rounds unless told otherwise. Prints wall times, their ratio (goal at
// most 2x) and the peak memory of a confirmation (goal under 200 MiB).
#include "benchusage.h"
#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "confirm/hconfirmstateevent.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "db/syncfolder.h"
#include "fakeservice.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "operations/hftpworker.h"
#include "pathstate/hsyncpathwatcher.h"
#include "session/hsynccontext.h"
#include "tokensource.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kRemoteRoot = QStringLiteral("/bench/Harvo/Sync");

class BenchTokens : public Hftp::TokenSource
{
public:
    void get(Callback done) override
    {
        QTimer::singleShot(0, &m_context, [done] { done(QStringLiteral("bench-token"), Error()); });
    }
    QString username() const override { return kUser; }

private:
    QObject m_context;
};

// Resident memory now and at its peak since the last reset, in KiB.
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QString leaf(int i)
{
    return QStringLiteral("d%1/e%2").arg(i / 10, 3, 10, QLatin1Char('0')).arg(i % 10);
}

QString isoUtc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

double bareParse(const QByteArray &listing)
{
    QElapsedTimer timer;
    timer.start();
    QXmlStreamReader reader;
    int tokens = 0;
    for (int at = 0; at < listing.size(); at += 16384) {
        reader.addData(listing.mid(at, 16384));
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid)
            ++tokens;
    }
    Q_UNUSED(tokens);
    return timer.elapsed() / 1000.0;
}

double findTree(const QString &root)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), { root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n") });
    find.waitForFinished(-1);
    return timer.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    QTemporaryDir scratch(args.value(1, QDir::tempPath()) + QStringLiteral("/bench_confirm-XXXXXX"));
    const int files = args.value(2, QStringLiteral("100000")).toInt();
    // More rounds make the confirmation outweigh the set-up under a profiler.
    const int rounds = args.value(3, QStringLiteral("3")).toInt();
    const int folders = 1000;
    if (!scratch.isValid() || files < folders || rounds < 1) {
        out << "usage: bench_confirm [folder] [files >= 1000] [rounds >= 1]\n";
        return 2;
    }
    const QString root = scratch.path() + QStringLiteral("/Sync");
    QDir().mkpath(scratch.path() + QStringLiteral("/db"));
    QDir().mkpath(root);

    // The session's client of the service binds to the worker running then.
    Hftp::set_token_source_factory([] { return std::make_unique<BenchTokens>(); });
    Hftp::start_worker();
    auto config = std::make_shared<HSync::syncdata>(
        kRemoteRoot, root, kUser, scratch.path(), scratch.path() + QStringLiteral("/db/dlsq.db"));
    auto context = std::make_shared<HSync::hsynccontext>(config);
    auto database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
    database->load();
    context->database = database;
    context->ignore_list = std::make_shared<HSync::HIgnoreList>();
    context->blacklist = std::make_shared<HSync::HPathBlackList>();
    context->folder_cache = std::make_shared<HSync::HSyncFolderCache>(context);
    context->folder_cache->initializeRoot(SyncFolder(QFileInfo(root), config, kRemoteRoot));
    context->path_watcher = std::make_shared<HSync::HSyncPathWatcher>(context);
    HSync::BlockIndex::start(context);
    HSync::context_instance::publish(context);

    out << "Making " << files << " files in " << folders << " folders..." << Qt::endl;
    QByteArray listing;
    QXmlStreamWriter w(&listing);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("liststream"));
    w.writeTextElement(QStringLiteral("path"), QStringLiteral("/Sync"));
    QSet<QString> listedFolders { QStringLiteral("/Sync") };
    database->beginTransaction();
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QLatin1Char('/') + leaf(f);
        QDir().mkpath(folder);
        context->folder_cache->createFolder(folder);
        const QString top = QStringLiteral("/Sync/") + leaf(f).section(QLatin1Char('/'), 0, 0);
        if (!listedFolders.contains(top)) {
            listedFolders.insert(top);
            w.writeTextElement(QStringLiteral("path"), top);
        }
        listedFolders.insert(QStringLiteral("/Sync/") + leaf(f));
        for (int i = f; i < files; i += folders) {
            const QString name = QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
            const QByteArray content = QByteArray("content of file ") + QByteArray::number(i) + '\n';
            QFile file(folder + QLatin1Char('/') + name);
            file.open(QIODevice::WriteOnly);
            file.write(content);
            file.close();
            const QFileInfo info(file.fileName());
            const qint64 modified = info.lastModified().toSecsSinceEpoch();
            const QString md5
                = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
            HSyncFile row(info);
            row.setRemotePath(kRemoteRoot + QLatin1Char('/') + leaf(f) + QLatin1Char('/') + name);
            row.setLocalSize(content.size());
            row.setRemoteSize(content.size());
            row.setChecksum(md5);
            row.setModified(modified);
            row.setCreated(modified);
            row.setRevision(1);
            row.setFolderId(context->folder_cache->parentOf(info.absoluteFilePath()));
            row.setState(UpdatedFileState);
            database->insertFile(row, true);
            w.writeStartElement(QStringLiteral("file"));
            w.writeTextElement(QStringLiteral("path"), QStringLiteral("/Sync/") + leaf(f));
            w.writeTextElement(QStringLiteral("filename"), name);
            w.writeTextElement(QStringLiteral("size"), QString::number(content.size()));
            w.writeTextElement(QStringLiteral("md5"), md5);
            w.writeTextElement(QStringLiteral("cr"), QStringLiteral("1"));
            w.writeTextElement(QStringLiteral("created"), isoUtc(modified));
            w.writeTextElement(QStringLiteral("modified"), isoUtc(modified));
            w.writeEndElement();
        }
    }
    database->endTransaction(true);
    w.writeStartElement(QStringLiteral("stats"));
    w.writeTextElement(QStringLiteral("files"), QString::number(files));
    w.writeTextElement(QStringLiteral("folders"), QString::number(listedFolders.size()));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();

    FakeService service;
    if (!service.start(FakeService::Scheme::Http)) {
        out << "cannot start the fake service\n";
        return 1;
    }
    context->service_url = service.baseUrl().toString(QUrl::StripTrailingSlash);
    service.route("GET", QStringLiteral("/rest/webrest/bench/action/listFolderShares"),
        FakeReply::xml("<?xml version=\"1.0\"?><sharedFolders/>"));
    service.route("GET", QStringLiteral("/hfs/bench/Harvo/Sync?mode=liststream"),
        FakeReply::xml(listing).chunked(16384));
    findTree(root); // warms the cache
    double reference = 1e9;
    double confirm = 1e9;
    long peak = 0;
    long before = 0;
    bool upToDate = true;
    for (int round = 0; round < rounds; ++round) {
        reference = qMin(reference, findTree(root) + bareParse(listing));
        before = statusKb("VmRSS:");
        resetPeak();
        auto *event = new HSync::HConfirmStateEvent(HUuid::createUuid());
        QEventLoop loop;
        QObject::connect(event, &HSync::HAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        event->start();
        loop.exec();
        confirm = qMin(confirm, timer.elapsed() / 1000.0);
        peak = qMax(peak, statusKb("VmHWM:") - before);
        upToDate = upToDate && event->succeeded() && !event->plan().hasWork();
        if (!event->succeeded())
            out << "failed: " << event->error().message() << Qt::endl;
        delete event;
    }
    out << QStringLiteral("listing %1 MiB, %2 files, %3 folders\n")
               .arg(listing.size() / 1048576.0, 0, 'f', 1)
               .arg(files)
               .arg(listedFolders.size());
    out << QStringLiteral("find + bare parse  %1 s\n").arg(reference, 0, 'f', 2);
    out << QStringLiteral("confirmation       %1 s  (%2x)  %3\n")
               .arg(confirm, 0, 'f', 2)
               .arg(confirm / reference, 0, 'f', 2)
               .arg(upToDate ? QStringLiteral("up to date") : QStringLiteral("NOT up to date"));
    out << QStringLiteral("peak memory of a confirmation  %1 MiB above %2 MiB  (process peak %3 MiB)\n")
               .arg(peak / 1024.0, 0, 'f', 1)
               .arg(before / 1024.0, 0, 'f', 1)
               .arg(peakRssKb() / 1024.0, 0, 'f', 1);
    out.flush();
    Hftp::stop_worker();
    Hftp::wait_worker(5000);
    service.stop();
    HSync::context_instance::reset();
    HSync::BlockIndex::destroyInstance();
    context->close();
    return upToDate ? 0 : 1;
}

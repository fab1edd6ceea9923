// The full state confirmation of a sync root with nothing changed, against
// the physical work it cannot avoid: `find` over the tree plus a bare token
// loop over the same listing. The tree (100,000 files in 1,000 folders by
// default), its sync database and the listing are made first; the listing is
// served by the fake service over loopback HTTP in 16 KiB chunks, as the
// service streams it. Best of three rounds unless told otherwise. Prints wall times, their ratio (goal at
// most 2x) and the peak memory of a confirmation (goal under 200 MiB).
//
// With --first-sync: the first confirmation of a sync root whose files only
// the disk holds, then one whose files only the service lists, at 10,000 and
// 100,000 files (and 300,000 with --with-300k), 100 files a folder. Timed from
// start until the plan is made and its events are collected, which is when
// the first upload can start; the cost per file is compared with that at
// 10,000 files (goal: at most 5 s at 100,000, within 1.5x of the 10,000 cost).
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
#include "frontend/uploadstub.h"
#include "operations/hftpworker.h"
#include "pathstate/hsyncpathwatcher.h"
#include "session/hsynccontext.h"
#include "tokensource.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <functional>

namespace {

const QString kUser = QStringLiteral("bench");
// The routes given to the fake service spell out this user and root, and the listings name their
// paths from the root's last part, /Sync. A change here has to be made in those places too.
const QString kRemoteRoot = QStringLiteral("/bench/Harvo/Sync");

class BenchTokens : public Hftp::TokenSource
{
public:
    void get(Callback done) override
    {
        // The answer is delivered from the event loop, so done does not run inside get(). With
        // m_context as the receiver, a pending answer is dropped when this source is destroyed.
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
        // The field is given with its colon. A line "VmHWM:   2048 kB" loses the name and the
        // blanks, and its first word gives 2048.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Writing 5 sets the kernel's peak (VmHWM) back to the present resident size, so that a later
// reading covers only what ran in between. If the file cannot be opened, the peak since the
// process began stays in place.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Ten leaves share a top folder: 0 to 9 are d000/e0 to d000/e9, and 123 is d012/e3. Callers cut
// the part before the slash to get the top folder.
QString leaf(int i)
{
    return QStringLiteral("d%1/e%2").arg(i / 10, 3, 10, QLatin1Char('0')).arg(i % 10);
}

QString isoUtc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// The least that reading the listing can cost: tokens are read and dropped, with no network and no
// use of their contents. The pieces are 16 KiB, like the chunks that the fake service sends.
double bareParse(const QByteArray &listing)
{
    QElapsedTimer timer;
    timer.start();
    QXmlStreamReader reader;
    int tokens = 0;
    for (int at = 0; at < listing.size(); at += 16384) {
        reader.addData(listing.mid(at, 16384));
        // At the end of a piece the reader reports Invalid because the document is not complete
        // yet. That ends this inner loop, and the next addData() lets the reader go on from there.
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid)
            ++tokens;
    }
    Q_UNUSED(tokens);
    return timer.elapsed() / 1000.0;
}

// Printing the size and time makes find read each entry's metadata, not just its name. The output
// goes to the null device, so passing it through a pipe is not part of the time.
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

// A sync session on a fresh root: its database and folder cache hold the
// root alone.
struct Session
{
    std::shared_ptr<HSync::syncdata> config;
    std::shared_ptr<HSync::hsynccontext> context;
    std::shared_ptr<HDao::HSyncDatabase> database;

    // Sets up what a confirmation looks up through the context. The service's address is not among
    // it: firstSync fills in service_url once the fake service listens. Both folders are made
    // first, so that the root exists when its QFileInfo is taken.
    explicit Session(const QString &base)
    {
        const QString root = base + QStringLiteral("/Sync");
        QDir().mkpath(base + QStringLiteral("/db"));
        QDir().mkpath(root);
        config = std::make_shared<HSync::syncdata>(
            kRemoteRoot, root, kUser, base, base + QStringLiteral("/db/dlsq.db"));
        context = std::make_shared<HSync::hsynccontext>(config);
        database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
        database->load();
        context->database = database;
        context->ignore_list = std::make_shared<HSync::HIgnoreList>();
        context->blacklist = std::make_shared<HSync::HPathBlackList>();
        context->folder_cache = std::make_shared<HSync::HSyncFolderCache>(context);
        context->folder_cache->initializeRoot(SyncFolder(QFileInfo(root), config, kRemoteRoot));
        context->path_watcher = std::make_shared<HSync::HSyncPathWatcher>(context);
        HSync::BlockIndex::start(context);
        // Published last, when the members above are set, so that a lookup through
        // context_instance does not find a half-filled context.
        HSync::context_instance::publish(context);
    }
    // Undoes the set-up from its end: the context is withdrawn first, then the block index goes,
    // and only then is the context closed. The next run can then publish a context of its own.
    ~Session()
    {
        HSync::context_instance::reset();
        HSync::BlockIndex::destroyInstance();
        context->close();
    }
    QString root() const { return config->local; }
};

// Calls back on each call posted to the object it filters.
class EventStartWatch : public QObject
{
public:
    explicit EventStartWatch(std::function<void()> seen)
        : mSeen(std::move(seen))
    {
    }

protected:
    // Runs before the watched object handles the event, and the base class returns false, so the
    // call is still delivered. MetaCall is the form in which Qt delivers a queued call. The filter
    // has to live in the watched object's thread.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            mSeen();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mSeen;
};

// The figures of one run. The reference is the time of find plus the bare parse, the peak is
// counted above the resident memory just before the run, and planned is the number of uploads or
// downloads in the plan, which runFirstSync checks against the number of files.
struct FirstSync
{
    double seconds = -1; // below zero: not measured
    double cpu = 0; // of the whole process meanwhile
    double reference = 0;
    long peakKb = 0;
    int planned = 0;
};

// The listing of the given files (none for a root that only the disk holds).
QByteArray firstSyncListing(int files, int folders)
{
    QByteArray listing;
    QXmlStreamWriter w(&listing);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("liststream"));
    w.writeTextElement(QStringLiteral("path"), QStringLiteral("/Sync"));
    // Collects each folder once, for the total in the stats element. 10,000 files lie in 100
    // leaves below 10 top folders, which with /Sync itself makes 111.
    QSet<QString> listed { QStringLiteral("/Sync") };
    // Without files the folders are left out too, so the listing for a disk-only run names /Sync
    // alone.
    for (int f = 0; f < folders && files > 0; ++f) {
        const QString top = QStringLiteral("/Sync/") + leaf(f).section(QLatin1Char('/'), 0, 0);
        // A top folder is written once, before the first of its ten leaves, so a parent comes
        // before its children in the listing.
        if (!listed.contains(top)) {
            listed.insert(top);
            w.writeTextElement(QStringLiteral("path"), top);
        }
        listed.insert(QStringLiteral("/Sync/") + leaf(f));
        w.writeTextElement(QStringLiteral("path"), QStringLiteral("/Sync/") + leaf(f));
        // File i belongs to folder i modulo folders: with 100 folders, folder 3 gets files 3, 103,
        // 203 and so on. firstSync lays out the files on disk with the same step.
        for (int i = f; i < files; i += folders) {
            // The number in the content gives each file an MD5 of its own.
            const QByteArray content = QByteArray("content of file ") + QByteArray::number(i) + '\n';
            w.writeStartElement(QStringLiteral("file"));
            w.writeTextElement(QStringLiteral("path"), QStringLiteral("/Sync/") + leaf(f));
            w.writeTextElement(
                QStringLiteral("filename"), QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
            w.writeTextElement(QStringLiteral("size"), QString::number(content.size()));
            w.writeTextElement(QStringLiteral("md5"),
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
            w.writeTextElement(QStringLiteral("cr"), QStringLiteral("1"));
            w.writeTextElement(QStringLiteral("created"), isoUtc(1700000000));
            w.writeTextElement(QStringLiteral("modified"), isoUtc(1700000000));
            w.writeEndElement();
        }
    }
    w.writeStartElement(QStringLiteral("stats"));
    w.writeTextElement(QStringLiteral("files"), QString::number(files));
    w.writeTextElement(QStringLiteral("folders"), QString::number(listed.size()));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return listing;
}

// One first confirmation: `files` small files that only the disk holds
// (onDisk) or only the service lists.
FirstSync firstSync(const QString &base, int files, bool onDisk)
{
    // Each early return below hands this back with seconds still at -1, which runFirstSync reports
    // as not measured.
    FirstSync result;
    QTemporaryDir scratch(base + QStringLiteral("/bench_confirm-XXXXXX"));
    if (!scratch.isValid())
        return result;
    // Declared after the scratch folder and so destroyed before it: the context is closed before
    // the folder with its database is removed.
    Session session(scratch.path());
    // Fewer than 100 files would give no folder, and so no files at all. That is why runFirstSync
    // takes --only from 100 up.
    const int folders = files / 100;
    if (onDisk) {
        for (int f = 0; f < folders; ++f) {
            const QString folder = session.root() + QLatin1Char('/') + leaf(f);
            QDir().mkpath(folder);
            for (int i = f; i < files; i += folders) {
                QFile file(folder + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
                if (!file.open(QIODevice::WriteOnly))
                    return result;
                file.write(QByteArray("content of file ") + QByteArray::number(i) + '\n');
            }
        }
    }
    const QByteArray listing = firstSyncListing(onDisk ? 0 : files, folders);
    FakeService service;
    if (!service.start(FakeService::Scheme::Http))
        return result;
    // The address is known only once the service has started, and the confirmation needs it before
    // event->start().
    session.context->service_url = service.baseUrl().toString(QUrl::StripTrailingSlash);
    service.route("GET", QStringLiteral("/rest/webrest/bench/action/listFolderShares"),
        FakeReply::xml("<?xml version=\"1.0\"?><sharedFolders/>"));
    service.route("GET", QStringLiteral("/hfs/bench/Harvo/Sync?mode=liststream"),
        FakeReply::xml(listing).chunked(16384));
    findTree(session.root()); // warms the cache
    // One half of this is nearly empty in each kind of run: a disk-only run parses a listing of
    // the root alone, and a service-only run walks an empty folder.
    result.reference = findTree(session.root()) + bareParse(listing);

    // Taken after the listing and the fake service are in memory, so that subtracting it from the
    // peak leaves out what they already hold.
    const long before = statusKb("VmRSS:");
    resetPeak();
    auto *event = new HSync::HConfirmStateEvent(HUuid::createUuid());
    QEventLoop loop;
    QElapsedTimer timer;
    bool completed = false;
    double cpuBefore = 0;
    QObject::connect(event, &HSync::HAbstractEvent::eventCompleted, &loop, [&] {
        // Without events that can be made here the run may end at once.
        if (!completed && result.seconds < 0 && event->plan().hasWork()) {
            result.seconds = timer.elapsed() / 1000.0;
            result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        }
        completed = true;
        loop.quit();
    });
    // The plan is made and its events collected in one call on this
    // thread, which ends by posting the start of the first event to the
    // confirmation: that start is the first upload. Seen here before it
    // runs, so that the time does not depend on whether the timer below or
    // the start comes first.
    const auto mark = [&] {
        // Called from both the event filter and the timer; the first call that finds a plan with
        // work sets the figures, and later calls return here. Before the plan is made, hasWork()
        // keeps the clock running.
        if (result.seconds >= 0 || !event->plan().hasWork())
            return;
        result.seconds = timer.elapsed() / 1000.0;
        result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        loop.quit();
    };
    EventStartWatch watch(mark);
    event->installEventFilter(&watch);
    QTimer planned;
    planned.setInterval(1);
    QObject::connect(&planned, &QTimer::timeout, &loop, mark);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // After an hour the loop ends without a time, so that a confirmation that never plans anything
    // cannot hang the bench. The same timer limits the wait for the abort further down.
    deadline.start(3600 * 1000);
    // Read last, after the timers and connections are set up, so that the figures start with the
    // confirmation itself. The lambdas above hold this variable by reference and see the value set
    // here.
    cpuBefore = cpuSeconds(RUSAGE_SELF);
    timer.start();
    planned.start();
    event->start();
    loop.exec();
    planned.stop();
    event->removeEventFilter(&watch);
    if (result.seconds < 0)
        result.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    // The peak and the plan's size are read before the abort, so that what the abort does cannot
    // change them.
    result.peakKb = statusKb("VmHWM:") - before;
    const HSync::ConfirmPlan &plan = event->plan();
    result.planned = onDisk ? plan.uploads.size() : plan.downloads.size();
    // Usually the loop ended at the plan, with the confirmation still under way. When abortEvent()
    // returns false, the loop runs again until eventCompleted ends it or a minute has passed, and
    // the event is deleted after that.
    if (!completed && !event->abortEvent()) {
        deadline.start(60 * 1000);
        loop.exec();
    }
    delete event;
    service.stop();
    return result;
}

int runFirstSync(const QStringList &args, QTextStream &out)
{
    // The folder is optional and comes straight after --first-sync. If an option stands there, as
    // in "--first-sync --with-300k", the system's temporary folder is used.
    const QString folder = args.value(2);
    const QString base
        = folder.isEmpty() || folder.startsWith(QLatin1String("--")) ? QDir::tempPath() : folder;
    QList<int> sizes { 10000, 100000 };
    if (args.contains(QStringLiteral("--with-300k")))
        sizes.append(300000);
    // One size alone, for a profiler.
    const int only = args.indexOf(QStringLiteral("--only"));
    // A missing or unreadable number becomes 0 and leaves the usual sizes in place. A valid one
    // replaces the whole list, including the size added by --with-300k.
    if (only > 0 && args.value(only + 1).toInt() >= 100)
        sizes = { args.value(only + 1).toInt() };
    // The confirmation hands its upload to the uploader's thread, which
    // keeps what it is given.
    hupl::uploadstub::Options hold;
    hold.holdRequests = true;
    if (hupl::uploadstub::initialize(QStringLiteral("http://127.0.0.1:9/files/v1/allocate"), hold).code()
        != Error::NoError) {
        out << "NOT MEASURED: the uploader did not start\n";
        return 1;
    }
    bool measured = true;
    // The files only the service lists first: the disk-only runs leave the
    // uploader cancelling what it was given, which a later run would pay for.
    for (const bool onDisk : { false, true }) {
        // Starts again at 0 for each side, so that disk-only runs are compared with disk-only
        // runs. The first size that was measured sets it; if the 10,000 run fails, the next size
        // becomes the base.
        double firstPerFile = 0;
        for (const int files : qAsConst(sizes)) {
            const FirstSync run = firstSync(base, files, onDisk);
            const QString side = onDisk ? QStringLiteral("disk only   ") : QStringLiteral("service only");
            // A plan that misses files would look fast, so a time counts only when exactly the
            // files of the run were planned.
            if (run.seconds < 0 || run.planned != files) {
                out << QStringLiteral("%1 %2 files: NOT MEASURED (%3 of them planned)\n")
                           .arg(side)
                           .arg(files)
                           .arg(run.planned);
                measured = false;
                continue;
            }
            // As an example, 4.00 s for 100,000 files is 40.0 us a file; against 0.32 s for
            // 10,000, which is 32.0 us, the line shows 1.25x.
            const double perFile = run.seconds / files;
            if (firstPerFile == 0)
                firstPerFile = perFile;
            // Each arg() fills the lowest marker still left, not the next one in the text. The CPU
            // time is therefore the ninth and last argument, although %9 is printed before %6.
            out << QStringLiteral("%1 %2 files: planned in %3 s, %4 us a file (%5x the first size), "
                                  "CPU %9 s, reference %6 s (%7x), peak %8 MiB\n")
                       .arg(side)
                       .arg(files, 6)
                       .arg(run.seconds, 0, 'f', 2)
                       .arg(perFile * 1e6, 0, 'f', 1)
                       .arg(perFile / firstPerFile, 0, 'f', 2)
                       .arg(run.reference, 0, 'f', 2)
                       .arg(run.seconds / run.reference, 0, 'f', 2)
                       .arg(run.peakKb / 1024.0, 0, 'f', 1)
                       .arg(run.cpu, 0, 'f', 2);
            out.flush();
        }
    }
    hupl::uploadstub::shutdown();
    return measured ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--first-sync")) {
        // Both the token source and the worker have to be in place before the first Session is
        // made. One worker serves all the runs and is stopped after the last.
        Hftp::set_token_source_factory([] { return std::make_unique<BenchTokens>(); });
        Hftp::start_worker();
        const int status = runFirstSync(args, out);
        Hftp::stop_worker();
        Hftp::wait_worker(5000);
        return status;
    }
    QTemporaryDir scratch(args.value(1, QDir::tempPath()) + QStringLiteral("/bench_confirm-XXXXXX"));
    const int files = args.value(2, QStringLiteral("100000")).toInt();
    // More rounds make the confirmation outweigh the set-up under a profiler.
    const int rounds = args.value(3, QStringLiteral("3")).toInt();
    const int folders = 1000;
    // With at least as many files as folders, no folder stays empty. At least one round is needed
    // because the best times start at 1e9. Arguments that are not numbers become 0 and end here as
    // well.
    if (!scratch.isValid() || files < folders || rounds < 1) {
        out << "usage: bench_confirm [folder] [files >= 1000] [rounds >= 1]\n"
               "       bench_confirm --first-sync [folder] [--with-300k] [--only files]\n";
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
    // The 1,000 leaves lie below 100 top folders, so with /Sync the stats element gives 1,101
    // folders.
    QSet<QString> listedFolders { QStringLiteral("/Sync") };
    // All the rows go into one transaction, ended after the loop, instead of a commit for each of
    // the many inserts.
    database->beginTransaction();
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QLatin1Char('/') + leaf(f);
        QDir().mkpath(folder);
        // The folder has to be in the cache before its files are made, because parentOf() below
        // looks up the id that their rows carry.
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
            // Closed before the QFileInfo is taken, so that the size and time read from it are
            // those of the finished file.
            file.close();
            const QFileInfo info(file.fileName());
            // The time comes from the disk and is cut to whole seconds, as isoUtc() writes it, so
            // the row and the listing carry the same value.
            const qint64 modified = info.lastModified().toSecsSinceEpoch();
            const QString md5
                = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
            // The row, the file on disk and the listing entry have to agree in path, size, MD5 and
            // time. A difference in one of them could give the plan work, and the bench would then
            // print "NOT up to date".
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
    // Set after the context was published but before the first confirmation starts.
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
        // The reference is measured again in each round, next to the confirmation, so that both
        // meet similar conditions. The smallest of each is kept, and the two may come from
        // different rounds.
        reference = qMin(reference, findTree(root) + bareParse(listing));
        before = statusKb("VmRSS:");
        resetPeak();
        auto *event = new HSync::HConfirmStateEvent(HUuid::createUuid());
        QEventLoop loop;
        // A quit() has no effect on a loop that is not running yet, so this relies on the
        // completion arriving through the event loop and not inside start().
        QObject::connect(event, &HSync::HAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        event->start();
        loop.exec();
        confirm = qMin(confirm, timer.elapsed() / 1000.0);
        peak = qMax(peak, statusKb("VmHWM:") - before);
        // One round that fails or plans any work makes this false for good, whatever the later
        // rounds do.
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
    // Below 1x would mean faster than the reference; 1.20 s against 0.80 s prints 1.50x.
    out << QStringLiteral("confirmation       %1 s  (%2x)  %3\n")
               .arg(confirm, 0, 'f', 2)
               .arg(confirm / reference, 0, 'f', 2)
               .arg(upToDate ? QStringLiteral("up to date") : QStringLiteral("NOT up to date"));
    out << QStringLiteral("peak memory of a confirmation  %1 MiB above %2 MiB  (process peak %3 MiB)\n")
               .arg(peak / 1024.0, 0, 'f', 1)
               .arg(before / 1024.0, 0, 'f', 1)
               .arg(peakRssKb() / 1024.0, 0, 'f', 1);
    out.flush();
    // The worker is stopped and given up to five seconds before the fake service goes, so that
    // requests do not lose their server midway. The context is withdrawn and closed after both.
    Hftp::stop_worker();
    Hftp::wait_worker(5000);
    service.stop();
    HSync::context_instance::reset();
    HSync::BlockIndex::destroyInstance();
    context->close();
    // The exit status tells only whether the confirmations found nothing to do. The goals for time
    // and memory are printed figures and do not affect it.
    return upToDate ? 0 : 1;
}

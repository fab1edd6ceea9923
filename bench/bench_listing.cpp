// Time and peak memory of the listing readers over large generated documents.
// Each reader runs in a child process of its own, so one reader's peak never
// hides another's: bench_listing [entries [reader]]   (default 1,000,000, all readers)

#include "filelistparser.h"
#include "modelistparser.h"
#include "modeliststreamparser.h"
#include "sharedfolderlistparser.h"
#include "syncroot.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QXmlStreamReader>
#include <cstdio>
#include <ctime>

using namespace Hftp;

namespace {

// These names are both the values accepted on the command line and the ones handed to the child;
// rows are printed in this order.
const char *const Readers[] = { "filelist", "sharedfolderlist", "liststream", "modelist" };

// Kibibytes of a field of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the match exact. A line such as "VmRSS:   1234 kB" loses the key, is trimmed
    // to "1234 kB" and yields 1234; a field that is not found gives -1.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// From here on VmHWM tells the peak since this call.
bool resetPeak()
{
    // Writing 5 to clear_refs makes the kernel set the peak resident size back to the current one.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A made-up digest of 32 hex digits that differs for each entry. The offset keeps the number at
// seven digits: i = 1 gives 1000001, repeated to 35 characters and cut to 32.
QByteArray md5Of(int i)
{
    return QByteArray::number(0x1000000 + i, 16).repeated(5).left(32);
}

QByteArray fileElement(int i)
{
    // The uuid has the usual 8-4-4-4-12 grouping. Its first eight characters hold all seven digits
    // of the entry's number, so no two entries share one. Folders change every 1000 files: entry
    // 2500 lies in folder2.
    return "<file name=\"file" + QByteArray::number(i) + ".txt\" uuid=\"" + md5Of(i).left(8) + '-'
        + md5Of(i + 1).left(4) + "-4000-8000-" + md5Of(i + 2).left(12) + "\"><path>/Docs/folder"
        + QByteArray::number(i / 1000)
        + "</path><currentRevision><number>1</number><state>COMPLETED</state>"
          "<created>2020-01-02-T10:00:00Z</created><modified>2020-01-02-T10:00:00Z</modified><size>"
        + QByteArray::number(1000 + i) + "</size><md5>" + md5Of(i) + "</md5></currentRevision></file>\n";
}

// Builds the whole document in memory, with one counted element per entry, so that runChild can
// compare the number read with the number asked for. A name that matches none of the first three
// branches gets the shared folder list.
QByteArray document(const QByteArray &reader, int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (reader == "filelist") {
        xml += "<files>\n";
        for (int i = 0; i < entries; ++i)
            xml += fileElement(i);
        xml += "</files>\n";
    } else if (reader == "modelist") {
        xml += "<list>\n";
        for (int i = 0; i < entries; ++i) {
            // A folder element precedes each run of 1000 files. These come on top of the entries
            // and are not part of the count, which is taken from the files alone.
            if (i % 1000 == 0)
                xml += "<folder name=\"folder" + QByteArray::number(i / 1000)
                    + "\" deleted=\"\"><path>/alice/Harvo/Sync/Docs</path></folder>\n";
            xml += fileElement(i);
        }
        xml += "</list>\n";
    } else if (reader == "liststream") {
        xml += "<liststream>\n";
        for (int i = 0; i < entries; ++i) {
            const QByteArray folder = "/Harvo/Sync/Docs/folder" + QByteArray::number(i / 1000);
            if (i % 1000 == 0)
                xml += "<path>" + folder + "</path>\n";
            xml += "<file><path>" + folder + "</path><filename>file" + QByteArray::number(i)
                + ".txt</filename><size>" + QByteArray::number(1000 + i) + "</size><md5>" + md5Of(i)
                + "</md5><cr>3</cr><created>2020-01-02T10:00:00Z</created>"
                  "<modified>2020-01-02T10:00:00Z</modified></file>\n";
        }
        // Rounds up to match the path elements written above: 1500 entries have paths at 0 and
        // 1000, and (1500 + 999) / 1000 is 2.
        xml += "<stats><files>" + QByteArray::number(entries) + "</files><folders>"
            + QByteArray::number((entries + 999) / 1000) + "</folders></stats></liststream>\n";
    } else {
        xml += "<sharedFolders>\n";
        // Each share is owned by bob and lists alice as a member, the user name that
        // readAsTheTaskDoes sets on the parser.
        for (int i = 0; i < entries; ++i)
            xml += "<sharedFolder uuid=\"" + md5Of(i) + "\" status=\"ACTIVE\" title=\"Share "
                + QByteArray::number(i) + "\" owner=\"bob\" path=\"/bob/Harvo/Sync/Work/share"
                + QByteArray::number(i) + "\"><member username=\"bob\"/><member username=\"alice\"/>"
                + "</sharedFolder>\n";
        xml += "</sharedFolders>\n";
    }
    return xml;
}

// CPU seconds of the calling thread: steadier than wall time on a loaded
// machine, and the same work, as every reader runs on one thread.
double threadSeconds()
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads doc as its task does; returns the entries read.
size_t readAsTheTaskDoes(const QByteArray &reader, const QByteArray &doc)
{
    // Each branch makes a new parser, so no run starts with the results of an earlier one. User
    // name and folder callback are set before the read.
    if (reader == "filelist") {
        FileListParser parser;
        parser.read(doc);
        return parser.result()->files.size();
    }
    if (reader == "sharedfolderlist") {
        SharedFolderListParser parser;
        parser.setUserName(QStringLiteral("alice"));
        parser.read(doc);
        return parser.result()->folders.size();
    }
    if (reader == "modelist") {
        ModeListParser parser;
        parser.addFolderCallback(mapSyncRootToUser);
        parser.setUserName(QStringLiteral("alice"));
        parser.read(doc);
        return parser.result()->files.size();
    }
    // The stream task hands the reply on as it arrives.
    ModeListStreamParser parser;
    constexpr int Piece = 16 * 1024;
    // The last piece is simply shorter: 40000 bytes go in as 16384, 16384 and 7232. Elements may
    // be split between pieces, and the copy made by mid() is part of the measured time.
    for (int at = 0; at < doc.size(); at += Piece)
        parser.readListStream(doc.mid(at, Piece));
    // An error counts as nothing read, which makes runChild fail for any entry count above zero.
    return parser.hasError() ? 0 : parser.result()->files.size();
}

// Token loop of a bare stream reader over the same bytes.
double referenceSeconds(const QByteArray &doc)
{
    const double start = threadSeconds();
    // Constructed after the clock is read, so the reader's set-up is timed too. The loop ends at
    // the end of the document or at an error, as atEnd() is true for both.
    QXmlStreamReader reader(doc);
    qint64 tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    return tokens > 0 ? threadSeconds() - start : 0;
}

// Runs in the child process. It prints one line of fields separated by spaces, which main picks
// apart by position, so the two must change together.
int runChild(const QByteArray &reader, int entries)
{
    const QByteArray doc = document(reader, entries);
    // Taken once the document is built, so that subtracting it from the peak leaves what the
    // reader needed on top. The reset must follow the building as well, or memory used while the
    // document grew would count as the reader's.
    const qint64 before = statusKiB("VmRSS");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak memory counter\n");
        return 1;
    }
    // The peak of the first read; the times are the best of three each,
    // reference and reader taking turns.
    double reference = 1e9;
    double seconds = 1e9;
    size_t read = 0;
    qint64 peak = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = threadSeconds();
        read = readAsTheTaskDoes(reader, doc);
        seconds = qMin(seconds, threadSeconds() - start);
        // Read before the reference parse of the same round, whose memory would otherwise be
        // included. Later rounds are left out because the process may still hold memory from
        // earlier ones.
        if (run == 0)
            peak = statusKiB("VmHWM");
        reference = qMin(reference, referenceSeconds(doc));
    }
    // reader entries bytes reference-s seconds peak-above-document-KiB peak-KiB read
    std::printf("%s %d %d %.3f %.3f %lld %lld %zu\n", reader.constData(), entries, doc.size(), reference,
        seconds, static_cast<long long>(peak - before), static_cast<long long>(peak), read);
    // A wrong count gives exit code 2, so the parent reports a failure instead of printing figures
    // for an incomplete read.
    return read == size_t(entries) ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program starts itself again with --child, a reader and a count. This test comes first so
    // that a child never reaches the loop that starts further children.
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return runChild(args.at(2).toLatin1(), args.at(3).toInt());

    const int entries = args.size() > 1 ? args.at(1).toInt() : 1000000;
    QTextStream out(stdout);
    out << "reader            entries   document  reference  reader  ratio  peak above doc  peak/doc  "
           "ns/entry\n";
    const QString only = args.size() > 2 ? args.at(2) : QString();
    // With a name given, the other readers are skipped; a name that is not in the table leaves
    // only the heading.
    for (const char *reader : Readers) {
        if (!only.isEmpty() && only != QLatin1String(reader))
            continue;
        // A tenth and the full count: if the cost is linear, ns/entry stays about the same in both
        // rows.
        for (const int n : { entries / 10, entries }) {
            QProcess child;
            // The child's error messages go straight to the terminal, while its standard output is
            // kept apart for parsing.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(app.applicationFilePath(),
                { QStringLiteral("--child"), QLatin1String(reader), QString::number(n) });
            // Waits without a time limit, as large documents can take long. Exit code 1 means the
            // peak could not be reset, 2 that the count was wrong; either way the next size still
            // runs.
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                out << reader << ' ' << n << ": failed (exit " << child.exitCode() << ")\n";
                continue;
            }
            // Positions follow the child's printf: 2 is bytes, 3 and 4 are the reference and
            // reader seconds, 5 is the KiB above the document.
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
            const double bytes = f.value(2).toDouble();
            const double reference = f.value(3).toDouble();
            const double seconds = f.value(4).toDouble();
            const double aboveMiB = f.value(5).toDouble() / 1024;
            // A ratio of 0 stands for a reference too short to show in the child's three decimals.
            // As an example of the last column, 1.5 s for 1000000 entries is 1500 ns each.
            out << QString::asprintf("%-16s %8d %7.1f MiB %8.2f s %6.2f s %5.2fx %10.1f MiB %8.2fx %8.0f\n",
                reader, n, bytes / 1048576, reference, seconds, reference > 0 ? seconds / reference : 0,
                aboveMiB, aboveMiB * 1048576 / bytes, seconds * 1e9 / n);
            out.flush();
        }
    }
    return 0;
}

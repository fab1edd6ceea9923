// A folder listing of 100,000 files merged into the restore tree, against a
// bare token loop of the XML reader over the same bytes; and the peak memory
// the merge adds, against the size of the document.
#include "benchusage.h"
#include "hcfolder.h"
#include "hcsettings.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QXmlStreamReader>
#include <cstdio>
#include <unistd.h>

static long rssKb()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int files = argc > 1 ? atoi(argv[1]) : 100000;
    QByteArray body = "<folder name=\"big\"><folders><folder name=\"sub\"/></folders><files>";
    for (int i = 0; i < files; ++i) {
        body += "<file name=\"photo_" + QByteArray::number(i)
            + ".jpg\"><abspath>/anna/PC/Docs/big</abspath><currentRevision><number>3</"
              "number><state>COMPLETED</state>"
              "<mime>image/jpeg</mime><size>123456</size><md5>0123456789abcdef0123456789abcdef</md5>"
              "<created>2024-01-02-T03:04:05Z</created><modified>2024-01-02-T03:04:05Z</modified>"
              "<updated>2024-01-02-T03:04:05Z</updated></currentRevision></file>";
    }
    body += "</files></folder>";
    const long before = peakRssKb();
    const long start = rssKb();

    QElapsedTimer clock;
    clock.start();
    QXmlStreamReader bare(body);
    qint64 tokens = 0;
    while (!bare.atEnd())
        tokens += bare.readNext() != QXmlStreamReader::Invalid;
    const double bareMs = clock.nsecsElapsed() / 1e6;

    HCSettings::instance()->setUname(QStringLiteral("anna"));
    treeModel model(nullptr,
        HCFolder::fromXml(
            "<user><devices><device><name>PC</name><type>LAPTOP</type></device></devices></user>"));
    treeItem *pc = model.rootItem()->child(0);
    clock.restart();
    HCFolder listing = HCFolder::fromXml(body);
    const double readMs = clock.nsecsElapsed() / 1e6;
    const long afterRead = rssKb();
    listing.path = QStringLiteral("anna/PC");
    clock.restart();
    model.mergeFolder(pc, model.indexOfItem(pc), listing);
    const double mergeMs = clock.nsecsElapsed() / 1e6;
    const long afterMerge = rssKb();
    listing = HCFolder();
    const long treeOnly = rssKb();
    clock.restart();
    model.mergeFolder(pc, model.indexOfItem(pc), HCFolder::fromXml(body));
    const double againMs = clock.nsecsElapsed() / 1e6;
    const long after = peakRssKb();

    const double docMb = body.size() / 1048576.0;
    std::printf("listing of %d files, document %.1f MiB, %lld tokens\n", files, docMb, tokens);
    std::printf("bare reader          %8.1f ms\n", bareMs);
    std::printf("HCFolder read        %8.1f ms  (%.2fx bare)\n", readMs, readMs / bareMs);
    std::printf("first merge          %8.1f ms  (%.2fx bare)\n", mergeMs, mergeMs / bareMs);
    std::printf("read + merge again   %8.1f ms  (all duplicates)\n", againMs);
    std::printf("rows %d\n", pc->childCount());
    std::printf("records %.1f MiB, records + tree %.1f MiB, tree %.1f MiB (resident, over the start)\n",
        (afterRead - start) / 1024.0, (afterMerge - start) / 1024.0, (treeOnly - start) / 1024.0);
    std::printf("peak added %.1f MiB = %.2fx the document\n", (after - before) / 1024.0,
        (after - before) / 1024.0 / docMb);
    return 0;
}

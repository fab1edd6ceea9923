// A folder listing of 100,000 files merged into the restore tree, against a
// bare token loop of the XML reader over the same bytes, and the peak memory
// that adds, against the size of the document. Each way of merging runs in
// its own process, so one's freed memory does not hide the other's peak:
//     bench_restoretree [files]            the window's way: rows made as the listing is read
//     bench_restoretree [files] records    the whole listing read into records first
#include "benchusage.h"
#include "hcfolder.h"
#include "hcsettings.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QXmlStreamReader>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int files = argc > 1 ? atoi(argv[1]) : 100000;
    const bool records = argc > 2 && std::strcmp(argv[2], "records") == 0;
    QByteArray body = "<folder name=\"big\"><folders><folder name=\"sub\"/></folders><files>";
    for (int i = 0; i < files; ++i) {
        body += "<file name=\"photo_" + QByteArray::number(i)
            + ".jpg\"><abspath>/anna/PC/Docs/big</abspath><currentRevision><number>3</"
              "number><state>COMPLETED</state>"
              "<mime>image/jpeg</mime><size>123456</size><md5>"
            + QByteArray::number(i).rightJustified(32, '0')
            + "</md5><created>2024-01-02-T03:04:05Z</created><modified>2024-01-02-T03:04:05Z</modified>"
              "<updated>2024-01-02-T03:04:05Z</updated></currentRevision></file>";
    }
    body += "</files></folder>";

    HCSettings::instance()->setUname(QStringLiteral("anna"));
    treeModel model(nullptr,
        HCFolder::fromXml(
            "<user><devices><device><name>PC</name><type>LAPTOP</type></device></devices></user>"));
    treeItem *pc = model.rootItem()->child(0);
    const long before = peakRssKb();

    QElapsedTimer clock;
    clock.start();
    double mergeMs = 0;
    if (records) {
        HCFolder listing = HCFolder::fromXml(body);
        listing.path = QStringLiteral("anna/PC");
        model.mergeFolder(pc, model.indexOfItem(pc), listing);
    } else {
        QString error;
        model.mergeListing(pc, QStringLiteral("anna/PC"), body, &error);
    }
    mergeMs = clock.nsecsElapsed() / 1e6;
    const long peak = peakRssKb() - before;

    // The floor: every token of the same bytes, nothing kept.
    clock.restart();
    QXmlStreamReader bare(body);
    qint64 tokens = 0;
    while (!bare.atEnd())
        tokens += bare.readNext() != QXmlStreamReader::Invalid;
    const double bareMs = clock.nsecsElapsed() / 1e6;

    // Merging the same listing again adds nothing.
    clock.restart();
    QString error;
    model.mergeListing(pc, QStringLiteral("anna/PC"), body, &error);
    const double againMs = clock.nsecsElapsed() / 1e6;

    const double docMb = body.size() / 1048576.0;
    std::printf("%s: listing of %d files, document %.1f MiB, %lld tokens, %d rows\n",
        records ? "records first" : "rows as read", files, docMb, tokens, pc->childCount());
    std::printf("bare reader        %8.1f ms\n", bareMs);
    std::printf("read and merge     %8.1f ms  (%.2fx bare)\n", mergeMs, mergeMs / bareMs);
    std::printf("again, duplicates  %8.1f ms  (%.2fx bare)\n", againMs, againMs / bareMs);
    std::printf("peak memory added  %8.1f MiB (%.2fx the document)\n", peak / 1024.0, peak / 1024.0 / docMb);
    return 0;
}

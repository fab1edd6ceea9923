/*
 * Runs the restore window against an in-process fake service and checks what a user would see.
 * init() gives each test a freshly filled model and a new window, then waits for the first
 * listing, so tests start at the account's top level. They walk down by row name with openRow()
 * and openDetails(), then act on the widgets and compare them with the requests the service
 * recorded. The service, its handler, the network worker, the settings and the image cache outlive
 * single tests, so a test that changes one of them must put it back or clear what it relies on.
 */
#include "../../models/restore/restoretestsupport.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "imagecache.h"
#include "imageloader.h"
#include "main/hcgui.h"
#include "restore/deletedrowdelegate.h"
#include "restore/hcfiledetaildialog.h"
#include "restore/restorepage.h"
#include "stub.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

// The restore page over the fake service: an account with two devices, a
// backup folder with pictures and a document, browsed, searched, opened and
// restored as a user would.
class TestRestorePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void browsesIntoAFolder();
    void detailsShowRevisionsAndRestoreOne();
    void nextImageWrapsPastTheLast();
    void searchFindsFilesAndFailsVisibly();
    void fileWithoutPreviewStillLoadsItsRevisions();
    void previewGivesUpAfterFiveErrors();
    void imageStoredWithoutThumbnailShowsAPreview();
    void lateRevisionsOfAnotherFileChangeNothing();
    void fileDroppedWhileItsDetailsAreOpen();
    void restoreSaysWhetherTheJobStarted_data();
    void restoreSaysWhetherTheJobStarted();
    void listsOnceSignedInAndReloads();
    void listsAgainWhenTheAccountIsReady_data();
    void listsAgainWhenTheAccountIsReady();
    void timesAreShownWhole();
    void deletedFilesAreMarked();
    void screenshot();

private:
    // Looks only at the rows under the table's current root, so the answer depends on which folder
    // is open. The match is exact and case-sensitive, and an invalid index means the row is not
    // there, or not yet.
    QModelIndex rowNamed(const QString &name) const;
    void openRow(const QString &name);
    // Opens the details of a file of the Holiday folder.
    hcFileDetailDialog *openDetails(const QString &file);

    // Shared by all tests; init() clears its recorded requests and its routes, since a route that
    // answers 500 would otherwise spoil later tests.
    FakeService m_service;
    std::shared_ptr<FakeHfsModel> m_model;
    // Created once without a model and registered with the service once; init() then points it at
    // the model of the test about to run.
    std::shared_ptr<FakeHfsHandler> m_handler = std::make_shared<FakeHfsHandler>(nullptr);
    // The window gets this as a raw pointer, so it has to outlive the window. Declaring it before
    // m_window keeps that order on destruction as well.
    std::unique_ptr<HNetworkAccessManager> m_access;
    std::unique_ptr<hcGui> m_window;
};

namespace {

// Stands in for the restore jobs: it keeps each request and answers before downloadRevision()
// returns, so tests can check the result right after a click. An empty error means that the job
// started.
struct RecordingSink : RevisionDownloadSink
{
    QList<RevisionDownload> requests;
    QString error; // what the job start answers
    void downloadRevision(const RevisionDownload &request, Outcome outcome) override
    {
        // Recorded before the answer is given, so a refused request is counted too.
        requests.append(request);
        if (outcome)
            outcome(error);
    }
};

// A filled picture with a lighter ellipse inset by a quarter on each side: for 800 x 450 the
// insets are 200 and 112, which leaves 400 x 226.
QByteArray jpeg(const QColor &colour, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setBrush(colour.lighter(150));
    p.drawEllipse(
        image.rect().adjusted(size.width() / 4, size.height() / 4, -size.width() / 4, -size.height() / 4));
    // Painting has to be finished before the image is handed on for encoding.
    p.end();
    return restoretest::jpegBytes(image);
}

QString md5Of(int n)
{
    return QString::number(n).repeated(32).left(32);
}

} // namespace

void TestRestorePage::initTestCase()
{
    // If the service does not start, this failure keeps all the tests from running.
    QVERIFY(restoretest::startService(m_service));
    m_service.addHandler(m_handler);
    Hftp::start_worker();
    // The page lists as soon as an account is named, so the name has to be set before init() waits
    // for a listing.
    HCSettings::instance()->setUname(apitest::user());
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestRestorePage::cleanupTestCase()
{
    // Taken down in the reverse order of the set-up, with the image loader first. The window is
    // already gone by then, because cleanup() drops it after each test.
    ImageLoader::destroy();
    m_access.reset();
    Hftp::stop_worker();
}

// Builds the account anew for each test, so files added or deleted by one test are not seen by the
// next. The order matters: the model is filled and installed, old requests and routes are cleared,
// and only then is the window made, because showing the page starts the listing.
void TestRestorePage::init()
{
    const QString user = apitest::user();
    m_model = std::make_shared<FakeHfsModel>();
    m_model->addUser(user, apitest::token());
    m_model->addDevice(user, QStringLiteral("Laptop"), QStringLiteral("LAPTOP"));
    m_model->addDevice(user, QStringLiteral("Office PC"), QStringLiteral("WORKSTATION"));
    m_model->addDevice(user, QStringLiteral("Harvo"), QStringLiteral("HARVO"));
    m_model->addMountpoint(user, QStringLiteral("Laptop"), QStringLiteral("Documents"));
    m_model->addMountpoint(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"));
    m_model->addFolder(
        user, QStringLiteral("Laptop"), QStringLiteral("Pictures"), QStringLiteral("/Holiday"));
    const QDateTime when = QDateTime(QDate(2024, 7, 14), QTime(18, 30), Qt::UTC);
    const QList<QPair<QString, QColor>> pictures = { { "beach.jpg", QColor(40, 120, 200) },
        { "hills.jpg", QColor(60, 150, 70) }, { "sunset.jpg", QColor(220, 110, 40) } };
    // Checksum numbers 1, 2 and 3 belong to beach, hills and sunset; tests use them to ask the
    // image cache about a file. Sizes run 180000, 181000, 182000 and the dates are 14, 15 and 16
    // July.
    for (int i = 0; i < pictures.size(); ++i) {
        const QString path = QStringLiteral("/Holiday/") + pictures.at(i).first;
        m_model->addFile(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"), path, md5Of(i + 1),
            180000 + i * 1000);
        // The picture itself comes first and a ready-made smaller one second, both 16:9. A test
        // that leaves out the second makes the service derive it.
        m_model->setFileDetails(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"), path,
            QStringLiteral("image/jpeg"), when.addDays(i), jpeg(pictures.at(i).second, QSize(800, 450)),
            jpeg(pictures.at(i).second, QSize(560, 315)));
    }
    // The report has two revisions.
    for (int n = 0; n < 2; ++n) {
        // Adding the same path twice makes a second revision, not a second row. Revision 1 has
        // checksum number 7 and 52000 bytes, revision 2 has number 8 and 52300.
        m_model->addFile(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"),
            QStringLiteral("/Holiday/trip report.pdf"), md5Of(7 + n), 52000 + n * 300);
        m_model->setFileDetails(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"),
            QStringLiteral("/Holiday/trip report.pdf"), QStringLiteral("application/pdf"), when.addDays(n));
    }
    m_model->addFile(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"),
        QStringLiteral("/Holiday/notes.txt"), md5Of(9), 1200);
    // No picture is given and the type is plain text, which makes this the file that has no
    // preview in the details.
    m_model->setFileDetails(user, QStringLiteral("Laptop"), QStringLiteral("Pictures"),
        QStringLiteral("/Holiday/notes.txt"), QStringLiteral("text/plain"), when);
    m_handler->setModel(m_model);
    // Counts of requests in a test start from here, so they include the first listing made by this
    // window.
    m_service.clearRequests();
    m_service.clearRoutes();
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get());
    m_window->resize(900, 640);
    m_window->showRestore();
    // Once this has passed, tests may use the table's model without checking it for null.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->restorePage()->model(), 10000);
}

void TestRestorePage::cleanup()
{
    // Goes before the name is set again, so this test's page does not react to the change.
    m_window.reset();
    // A test may have signed out.
    HCSettings::instance()->setUname(apitest::user());
}

QModelIndex TestRestorePage::rowNamed(const QString &name) const
{
    QTableView *table = m_window->restorePage()->table();
    // While nothing is listed the table has no model; callers poll this method, so that state has
    // to be answered and not crash.
    if (!table->model())
        return QModelIndex();
    const QModelIndex root = table->rootIndex();
    for (int row = 0; row < table->model()->rowCount(root); ++row) {
        const QModelIndex index = table->model()->index(row, 0, root);
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

void TestRestorePage::openRow(const QString &name)
{
    // Listings arrive asynchronously, so the row is polled for. On a timeout the macro returns
    // from this method only, and the calling test runs on unless it checks
    // QTest::currentTestFailed().
    QTRY_VERIFY2_WITH_TIMEOUT(rowNamed(name).isValid(), qPrintable(name), 10000);
    QTableView *table = m_window->restorePage()->table();
    // The signal is emitted directly, which needs no visible row or mouse position. The index is
    // looked up again because one found earlier may not survive a change of the model.
    emit table->doubleClicked(rowNamed(name));
}

hcFileDetailDialog *TestRestorePage::openDetails(const QString &file)
{
    // The walk starts at the top level, so this works only while the page still shows it, as it
    // does after init().
    for (const QString &name :
        { QStringLiteral("Laptop"), QStringLiteral("Pictures"), QStringLiteral("Holiday"), file }) {
        openRow(name);
        // openRow() cannot stop its caller, so a failed step is noticed here; otherwise each
        // remaining name would wait out its own timeout.
        if (QTest::currentTestFailed())
            return nullptr;
    }
    // The QTRY macros contain a plain return and do not compile in a method that returns a value,
    // hence qWaitFor. Callers have to check the result for null.
    if (!QTest::qWaitFor([this]() { return m_window->restorePage()->detailDialog() != nullptr; }, 10000))
        return nullptr;
    return m_window->restorePage()->detailDialog();
}

void TestRestorePage::browsesIntoAFolder()
{
    RestorePage *page = m_window->restorePage();
    QTableView *table = page->table();
    QStringList top;
    for (int row = 0; row < table->model()->rowCount(table->rootIndex()); ++row)
        top << table->model()->index(row, 0, table->rootIndex()).data().toString();
    // The whole list is compared, order included. Of the three devices added in init(), the one
    // called Harvo does not show up under that name, while Photos, Archive and Trash are there
    // without being added by those names.
    QCOMPARE(top, QStringList({ "Laptop", "Office PC", "Photos", "Archive", "Trash" }));
    openRow(QStringLiteral("Laptop"));
    openRow(QStringLiteral("Pictures"));
    openRow(QStringLiteral("Holiday"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("sunset.jpg")).isValid(), 10000);
    QVERIFY(rowNamed(QStringLiteral("..")).isValid());
    // The ".." row, three pictures, the report and the notes make six; the two revisions of the
    // report share one row.
    QCOMPARE(table->model()->rowCount(table->rootIndex()), 6);
    // Back up by the ".." row.
    openRow(QStringLiteral(".."));
    // Checked without waiting, so going up must show the parent's rows at once and not depend on a
    // new listing.
    QVERIFY(rowNamed(QStringLiteral("Holiday")).isValid());
    // The thumbnails came from the service into the cache.
    QTRY_VERIFY_WITH_TIMEOUT(ImageLoader::instance()->isCached(md5Of(1), 1), 10000);
}

void TestRestorePage::detailsShowRevisionsAndRestoreOne()
{
    RecordingSink sink;
    RestorePage *page = m_window->restorePage();
    page->setDownloadSink(&sink);
    // Replaces the choice of a folder with a fixed answer, so the click below runs through without
    // anyone to answer it.
    page->setFolderChooser([]() { return QStringLiteral("/home/alice/Restored"); });
    hcFileDetailDialog *details = openDetails(QStringLiteral("trip report.pdf"));
    QVERIFY(details);
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    QTRY_VERIFY_WITH_TIMEOUT(revisions->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(revisions->model()->rowCount(revisions->rootIndex()), 2, 10000);
    // The folder only: neither the account name nor the file name is part of it, unlike the remote
    // path in the request below.
    QCOMPARE(details->findChild<QLabel *>(QStringLiteral("filepathValue"))->text(),
        QStringLiteral("/Laptop/Pictures/Holiday"));
    QList<QPushButton *> downloads;
    // The buttons turn up after the rows, so the search is repeated until there is one for each of
    // the two revisions; the assignment inside the condition keeps the last result.
    QTRY_VERIFY_WITH_TIMEOUT(
        (downloads = revisions->findChildren<QPushButton *>(QStringLiteral("downloadButton"))).size() == 2,
        10000);
    // The first row is the current revision, then the older ones.
    const QModelIndex firstRow = revisions->model()->index(0, 0, revisions->rootIndex());
    QPushButton *first = nullptr;
    // findChildren() promises no row order, so each button is matched to its row by position: the
    // centre of the widget that holds it is looked up in the table.
    for (QPushButton *b : downloads) {
        if (revisions->indexAt(b->parentWidget()->geometry().center()).row() == firstRow.row())
            first = b;
    }
    QVERIFY(first);
    first->click();
    // The sink is called within the click, so no waiting is needed here.
    QCOMPARE(sink.requests.size(), 1);
    const RevisionDownload request = sink.requests.at(0);
    // The path starts with the account name, followed by device, backup folder and the path inside
    // it.
    QCOMPARE(request.remotePath, QStringLiteral("alice/Laptop/Pictures/Holiday/trip report.pdf"));
    QCOMPARE(request.revision, qint64(2));
    // Revision 2 is the report added last in init(), with checksum number 8; number 7 here would
    // mean that the older row was restored.
    QCOMPARE(request.md5, md5Of(8));
    QCOMPARE(request.targetFolder, QStringLiteral("/home/alice/Restored"));
    // Starting a restore closes the details as well.
    QTRY_VERIFY(!page->detailDialog());
}

void TestRestorePage::nextImageWrapsPastTheLast()
{
    RestorePage *page = m_window->restorePage();
    hcFileDetailDialog *details = openDetails(QStringLiteral("sunset.jpg"));
    QVERIFY(details);
    QLabel *name = details->findChild<QLabel *>(QStringLiteral("filenameLabel"));
    QCOMPARE(name->text(), QStringLiteral("sunset.jpg"));
    QPushButton *next = details->findChild<QPushButton *>(QStringLiteral("nextButton"));
    // The name label is compared right after each click: moving to another file changes it at
    // once, while its picture may come later.
    next->click();
    QCOMPARE(name->text(), QStringLiteral("trip report.pdf"));
    // Past the last file it wraps to the first, never to the ".." row.
    // notes.txt has no preview and is passed over.
    next->click();
    QCOMPARE(name->text(), QStringLiteral("beach.jpg"));
    // The same wrap backwards: from the first file to the report, again passing over notes.txt.
    details->findChild<QPushButton *>(QStringLiteral("prevButton"))->click();
    QCOMPARE(name->text(), QStringLiteral("trip report.pdf"));
    details->findChild<QPushButton *>(QStringLiteral("prevButton"))->click();
    QCOMPARE(name->text(), QStringLiteral("sunset.jpg"));
    // The large preview arrives and is shown.
    QLabel *preview = details->findChild<QLabel *>(QStringLiteral("iconLabel"));
    // An empty label has a null pixmap, so this waits for the picture of sunset.jpg, the file the
    // steps above ended on.
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), 10000);
    // This button closes the details, as Escape does in other tests.
    details->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QTRY_VERIFY(!page->detailDialog());
}

void TestRestorePage::searchFindsFilesAndFailsVisibly()
{
    RestorePage *page = m_window->restorePage();
    // The box deliberately holds other text than the argument below. The query checked further
    // down carries "sun", so search() goes by its argument and not by the box.
    page->searchBox()->setText(QStringLiteral("sun & set+1"));
    page->search(QStringLiteral("sun"));
    // The box is usable again once the search has ended, whether it found something or failed;
    // both halves of this test wait on that.
    QTRY_VERIFY_WITH_TIMEOUT(page->searchBox()->isEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("sunset.jpg")).isValid(), 10000);
    const FakeRequest searchRequest = m_service.lastRequest();
    // A search covers the whole account and asks for the first 100 hits in ascending order.
    QVERIFY(searchRequest.target.startsWith("/hfs/alice?search=sun&first=0&max=100&asc=true"));

    // Text the query must carry encoded, and a service that fails.
    m_service.route("GET", "/hfs/alice*", FakeReply::withStatus(500));
    page->search(QStringLiteral("a&b=c+d ü"));
    QTRY_VERIFY_WITH_TIMEOUT(page->searchBox()->isEnabled(), 10000);
    // Unencoded, "&" and "=" would split the query and "+" could be read as a space. They travel
    // as %26, %3D and %2B, the space as %20 and the umlaut as its two UTF-8 bytes, %C3%BC.
    QVERIFY(m_service.lastRequest().target.contains("search=a%26b%3Dc%2Bd%20%C3%BC&first=0"));
    QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("searchErrorBox")));
}

void TestRestorePage::fileWithoutPreviewStillLoadsItsRevisions()
{
    RestorePage *page = m_window->restorePage();
    hcFileDetailDialog *details = openDetails(QStringLiteral("notes.txt"));
    QVERIFY(details);
    // isHidden() asks whether the widget itself was hidden, so the check does not depend on
    // whether the dialog around it is on screen.
    QVERIFY(details->findChild<QLabel *>(QStringLiteral("iconLabel"))->isHidden());
    QVERIFY(details->findChild<QWidget *>(QStringLiteral("horizontalWidget"))->isHidden());
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    // Having no preview must not stop the revisions from being fetched; notes.txt was added once,
    // so there is one row.
    QTRY_COMPARE_WITH_TIMEOUT(revisions->model()->rowCount(revisions->rootIndex()), 1, 10000);
    // Escape closes it.
    QTest::keyClick(details, Qt::Key_Escape);
    QTRY_VERIFY(!page->detailDialog());
}

void TestRestorePage::previewGivesUpAfterFiveErrors()
{
    // Only the large preview of this one file fails; listings and the other pictures are still
    // answered normally.
    m_service.route(
        "GET", "/hfs/alice/Laptop/Pictures/Holiday/hills.jpg?mode=thumb&ts=WL", FakeReply::withStatus(500));
    // An earlier test may have cached it.
    ImageLoader::instance()->forget(md5Of(2), 2);
    // The cached copy has to be gone before the details open, or no request would be made and
    // nothing could fail.
    hcFileDetailDialog *details = openDetails(QStringLiteral("hills.jpg"));
    QVERIFY(details);
    QTRY_COMPARE_WITH_TIMEOUT(details->retries(), 5, 20000);
    const auto previewRequests = [this]() {
        int count = 0;
        // Counts what reached the service, separately from the dialog's own counter. Each
        // comparison adds 0 or 1, and the small picture of the row is left out because its request
        // lacks ts=WL.
        for (const FakeRequest &r : m_service.requests())
            count += r.target.contains("hills.jpg?") && r.target.contains("ts=WL");
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(previewRequests(), 5, 10000);
    // Time for a sixth attempt to show itself; without the pause the count of five could be read
    // just before another request.
    QTest::qWait(300);
    QCOMPARE(previewRequests(), 5);
    QCOMPARE(details->findChild<QLabel *>(QStringLiteral("iconLabel"))->text(),
        QStringLiteral("No preview available"));
}

void TestRestorePage::imageStoredWithoutThumbnailShowsAPreview()
{
    // Only the picture itself is stored, as after an upload: the service makes
    // the thumbnails from it.
    QImage picture(1200, 900, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 160));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    const QString path = QStringLiteral("/Holiday/lake.png");
    // Added before the folder is opened, so the first listing of Holiday already contains it. The
    // size is that of the encoded file.
    m_model->addFile(
        apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"), path, md5Of(5), png.size());
    m_model->setFileDetails(apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"), path,
        QStringLiteral("image/png"), QDateTime(QDate(2024, 7, 20), QTime(9, 0), Qt::UTC), png);
    // Both cached sizes are dropped, so finding them later proves that they were fetched in this
    // test; another test uses checksum number 5 too.
    ImageLoader::instance()->forget(md5Of(5), 1);
    ImageLoader::instance()->forget(md5Of(5), 2);

    hcFileDetailDialog *details = openDetails(QStringLiteral("lake.png"));
    QVERIFY(details);
    QLabel *preview = details->findChild<QLabel *>(QStringLiteral("iconLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), 10000);
    // The pixmap alone is not enough: the label must not be showing the text for a failed preview
    // either.
    QVERIFY(preview->text() != QStringLiteral("No preview available"));
    // The row's small picture comes from the service too.
    QTRY_VERIFY_WITH_TIMEOUT(ImageLoader::instance()->isCached(md5Of(5), 1), 10000);
}

void TestRestorePage::lateRevisionsOfAnotherFileChangeNothing()
{
    RestorePage *page = m_window->restorePage();
    hcFileDetailDialog *details = openDetails(QStringLiteral("trip report.pdf"));
    QVERIFY(details);
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    QTRY_COMPARE_WITH_TIMEOUT(revisions->model()->rowCount(revisions->rootIndex()), 2, 10000);
    // Kept to play the late answer below: by then the dialog has moved on, but this index still
    // names the report.
    const QModelIndex report = details->currentIndex();
    details->findChild<QPushButton *>(QStringLiteral("nextButton"))->click();
    QVERIFY(details->currentIndex() != report);
    const QModelIndex rootBefore = revisions->rootIndex();
    // Emitted by hand as if the report's revisions had just arrived. If the dialog did not compare
    // the index with its current file, the list would jump back to the report under another file's
    // name.
    emit page->modelRefreshed(report);
    QCOMPARE(revisions->rootIndex(), rootBefore);
}

void TestRestorePage::fileDroppedWhileItsDetailsAreOpen()
{
    RestorePage *page = m_window->restorePage();
    hcFileDetailDialog *details = openDetails(QStringLiteral("trip report.pdf"));
    QVERIFY(details);
    QSignalSpy sharing(page, &RestorePage::startSharing);
    // The folder is listed anew: its rows, the shown file among them, go.
    page->model()->invalidateRow(details->currentIndex().parent());
    // The dialog's index has to turn invalid by itself when its row goes; what follows relies on
    // it not pointing at a removed row.
    QVERIFY(!details->currentIndex().isValid());
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    // Buttons still on screen from the old list must do nothing now. If none are left, the loop
    // has nothing to click and the test goes on.
    for (QPushButton *share : revisions->findChildren<QPushButton *>(QStringLiteral("shareButton")))
        share->click();
    // Moving on from a file that is gone must not crash, and the dialog must still close
    // afterwards.
    details->findChild<QPushButton *>(QStringLiteral("nextButton"))->click();
    QCOMPARE(sharing.count(), 0);
    QTest::keyClick(details, Qt::Key_Escape);
    QTRY_VERIFY(!page->detailDialog());
}

void TestRestorePage::restoreSaysWhetherTheJobStarted_data()
{
    QTest::addColumn<bool>("withSink");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    // An empty error with a sink means success; any other text is appended to the "Could not
    // restore" message. In the last row there is no sink to give a reason, so the page supplies
    // its own.
    QTest::newRow("started") << true << QString() << QStringLiteral("Restoring notes.txt to /tmp/Restored");
    QTest::newRow("refused") << true << QStringLiteral("restore jobs are not running yet")
                             << QStringLiteral("Could not restore notes.txt: restore jobs are not running yet");
    QTest::newRow("no restore jobs")
        << false << QString() << QStringLiteral("Could not restore notes.txt: restore jobs are not available");
}

void TestRestorePage::restoreSaysWhetherTheJobStarted()
{
    QFETCH(bool, withSink);
    QFETCH(QString, error);
    QFETCH(QString, status);
    RecordingSink sink;
    sink.error = error;
    RestorePage *page = m_window->restorePage();
    // A null sink is a valid setting and means that no restore jobs exist.
    page->setDownloadSink(withSink ? &sink : nullptr);
    page->setFolderChooser([]() { return QStringLiteral("/tmp/Restored"); });
    hcFileDetailDialog *details = openDetails(QStringLiteral("notes.txt"));
    QVERIFY(details);
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    QList<QPushButton *> downloads;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(downloads = revisions->findChildren<QPushButton *>(QStringLiteral("downloadButton"))).isEmpty(),
        10000);
    downloads.first()->click();
    // A refused request still reached the sink, so it counts as one; only the row without a sink
    // expects none.
    QCOMPARE(sink.requests.size(), withSink ? 1 : 0);
    // The sink answers inside the click, so the status has to be right without waiting.
    QCOMPARE(page->statusLabel()->text(), status);
}

void TestRestorePage::listsOnceSignedInAndReloads()
{
    // A first start: the window exists before the sign-in names the account.
    m_window.reset();
    HCSettings::instance()->setUname(QString());
    // Forgets the listing made by the window from init(), so the counts below belong to the new
    // window alone.
    m_service.clearRequests();
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get());
    m_window->showRestore();
    RestorePage *page = m_window->restorePage();
    QVERIFY(!page->model());
    // Having no account yet is a normal state and must not be reported as a failed load.
    QVERIFY(!page->statusLabel()->text().contains(QLatin1String("Could not load")));
    const auto rootListings = [this]() {
        int count = 0;
        // The whole target is compared, so only listings of the top level count: "/hfs/alice"
        // does, "/hfs/alice/Laptop" does not.
        for (const FakeRequest &r : m_service.requests())
            count += r.target == "/hfs/" + apitest::user().toUtf8();
        return count;
    };
    QCOMPARE(rootListings(), 0);
    // Naming the account is all that starts the listing here; nobody presses Reload.
    HCSettings::instance()->setUname(apitest::user());
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("Laptop")).isValid(), 10000);
    QCOMPARE(rootListings(), 1);
    QVERIFY(page->searchBox()->isEnabled());

    // A device added since is seen after a reload, also from inside a folder.
    m_model->addDevice(apitest::user(), QStringLiteral("New PC"), QStringLiteral("NEWPC"));
    openRow(QStringLiteral("Laptop"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("Pictures")).isValid(), 10000);
    QVERIFY(!rowNamed(QStringLiteral("New PC")).isValid());
    QPushButton *reload = page->findChild<QPushButton *>(QStringLiteral("reloadButton"));
    QVERIFY(reload);
    QCOMPARE(reload->text(), QStringLiteral("Reload"));
    reload->click();
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("New PC")).isValid(), 10000);
    // One listing after the sign-in and one for the reload; opening Laptop in between asked for
    // another target. The reload also brings the page back from inside Laptop to the top level.
    QCOMPARE(rootListings(), 2);
    QVERIFY(rowNamed(QStringLiteral("Laptop")).isValid());
    // Browsing has to work on the newly loaded model too, not just on the one it replaced.
    openRow(QStringLiteral("Laptop"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("Pictures")).isValid(), 10000);
}

void TestRestorePage::listsAgainWhenTheAccountIsReady_data()
{
    QTest::addColumn<bool>("tokenLate"); // the sign-in has not reached this program yet
    QTest::addColumn<QString>("computer"); // this computer's name, registered after the first listing
    QTest::addColumn<int>("listings"); // of the account's top level that reached the service

    // Without a token the early attempt never reaches the service, so only the later one is
    // counted.
    QTest::newRow("sign-in not taken up yet") << true << QString() << 1;
    // The first listing lacks the computer, so a second is needed.
    QTest::newRow("computer registered after the listing") << false << QStringLiteral("New PC") << 2;
    // Written in lower case on purpose: it has to match the listed "Laptop" regardless of case, or
    // the page would list again for nothing.
    QTest::newRow("computer listed already") << false << QStringLiteral("laptop") << 1;
}

// A first start during set-up: the page lists as soon as the account is
// named, before the client's start has read the account and found this
// computer; once it has, the page lists again what it missed.
void TestRestorePage::listsAgainWhenTheAccountIsReady()
{
    QFETCH(bool, tokenLate);
    QFETCH(QString, computer);
    QFETCH(int, listings);
    m_window.reset();
    HCSettings *settings = HCSettings::instance();
    const QString devName = settings->devName();
    // A failed check returns from the test at once, so the shared token mode, device name and
    // start-up mode are put back by a guard that runs on every way out.
    const auto restore = qScopeGuard([settings, devName] {
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
        settings->setDevName(devName);
        settings->setStartupMode(StartupConnecting);
    });
    // Set before the window is made, because showing the page already starts an attempt to list.
    settings->setStartupMode(StartupConnecting);
    settings->setDevName(computer);
    if (tokenLate)
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    m_service.clearRequests();
    const auto rootListings = [this]() {
        int count = 0;
        for (const FakeRequest &r : m_service.requests())
            count += r.target == "/hfs/" + apitest::user().toUtf8();
        return count;
    };
    m_window = std::make_unique<hcGui>(Hftp::make_stub(), m_access.get());
    m_window->showRestore();
    RestorePage *page = m_window->restorePage();
    // With a late token the page waits and has no model; otherwise it has listed once and shows no
    // message, although the client's start is not done.
    if (tokenLate) {
        QTRY_COMPARE_WITH_TIMEOUT(
            page->statusLabel()->text(), QStringLiteral("Waiting for the sign-in to finish..."), 10000);
        QVERIFY(!page->model());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("Laptop")).isValid(), 10000);
        QCOMPARE(rootListings(), 1);
        QCOMPARE(page->statusLabel()->text(), QString());
    }

    // The client's start reads the account and finds this computer.
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    // Adds the computer only when it is not listed yet: "New PC" is added, while "laptop" equals
    // the existing Laptop without regard to case and the empty name is none at all.
    if (!computer.isEmpty() && computer.compare(QLatin1String("laptop"), Qt::CaseInsensitive) != 0)
        m_model->addDevice(apitest::user(), computer, QStringLiteral("WORKSTATION"));
    // Reaching this mode is what makes the page compare and, if needed, list again; the device and
    // the token have to be in place before it.
    settings->setStartupMode(StartupDone);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("Laptop")).isValid(), 10000);
    // Laptop was there before, so it alone does not prove a second listing; the new computer's row
    // does. For "laptop" the row is not searched for, as rowNamed() would look for that exact
    // spelling.
    if (!computer.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(page->model() && rowNamed(QStringLiteral("Laptop")).isValid()
                && (computer == QLatin1String("laptop") || rowNamed(computer).isValid()),
            10000);
    QTRY_COMPARE_WITH_TIMEOUT(page->statusLabel()->text(), QString(), 10000);
    QCOMPARE(rootListings(), listings);
    // A later start of the same run keeps what is shown.
    const treeModel *shown = page->model();
    settings->setStartupMode(StartupDone);
    // The same model object, not just equal rows: a reload would have replaced it.
    QCOMPARE(page->model(), shown);
}

// In the folder's table and in the list of revisions, in any locale.
void TestRestorePage::timesAreShownWhole()
{
    // Late in the evening of a month with a long name: the widest times.
    m_model->addFile(apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"),
        QStringLiteral("/Holiday/september.txt"), md5Of(6), 300);
    m_model->setFileDetails(apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"),
        QStringLiteral("/Holiday/september.txt"), QStringLiteral("text/plain"),
        QDateTime(QDate(2026, 9, 28), QTime(22, 58, 58), Qt::UTC));
    // Returns the texts that do not fit, so a failed comparison names them. Four pixels are kept
    // free: in a column 100 wide, a text of 96 counts as cut and one of 95 fits.
    const auto fits = [](QTableView *view, int column, const QModelIndex &root) {
        QStringList cut;
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QString text = view->model()->index(row, column, root).data().toString();
            if (view->fontMetrics().horizontalAdvance(text) >= view->columnWidth(column) - 4)
                cut << text;
        }
        return cut;
    };
    hcFileDetailDialog *details = openDetails(QStringLiteral("september.txt"));
    QVERIFY(details);
    QTableView *folder = m_window->restorePage()->table();
    // Times are in column 3 here and in column 2 of the revisions. The ".." row has none, so row 1
    // is checked for a text; otherwise empty cells would let the fit test pass.
    QVERIFY(!folder->model()->index(0, 3, folder->rootIndex()).data().isValid()); // ".."
    QVERIFY(!folder->model()->index(1, 3, folder->rootIndex()).data().toString().isEmpty());
    QCOMPARE(fits(folder, 3, folder->rootIndex()), QStringList());
    QTableView *revisions = details->findChild<QTableView *>(QStringLiteral("tableView"));
    QTRY_VERIFY_WITH_TIMEOUT(revisions->isVisible() && revisions->model()->rowCount(revisions->rootIndex()) > 0,
        10000);
    QVERIFY(!revisions->model()->index(0, 2, revisions->rootIndex()).data().toString().isEmpty());
    QCOMPARE(fits(revisions, 2, revisions->rootIndex()), QStringList());
    // The buttons beside them are not pushed out.
    QPushButton *share = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (share = revisions->findChild<QPushButton *>(QStringLiteral("shareButton"))), 10000);
    // A time column that is too wide would push the buttons beyond the right edge, and the mapped
    // corner would then lie outside the viewport.
    QVERIFY(revisions->viewport()->rect().contains(
        share->mapTo(revisions->viewport(), share->rect().bottomRight())));
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QVERIFY(m_window->grab().save(
            QCoreApplication::applicationDirPath() + QStringLiteral("/restorerevisions.png")));
}

namespace {

// The options a row is painted with.
struct RowOptions : DeletedRowDelegate
{
    // initStyleOption() is protected, so only a derived class can call it. Starting from a default
    // option means that differences between two results come from the rows themselves.
    QStyleOptionViewItem of(const QModelIndex &index) const
    {
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option;
    }
};

} // namespace

void TestRestorePage::deletedFilesAreMarked()
{
    m_model->addFile(apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"),
        QStringLiteral("/Holiday/gone.txt"), md5Of(5), 20);
    // The deletion has to be accepted, or the row below would be an ordinary live file. A deleted
    // file stays in the listing and is only marked.
    QCOMPARE(m_model
                 ->deleteEntry(apitest::user(), QStringLiteral("Laptop"), QStringLiteral("Pictures"),
                     QStringLiteral("/Holiday/gone.txt"), false)
                 .status,
        200);
    for (const QString &name :
        { QStringLiteral("Laptop"), QStringLiteral("Pictures"), QStringLiteral("Holiday") })
        openRow(name);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("gone.txt")).isValid(), 10000);
    QTableView *table = m_window->restorePage()->table();
    // RowOptions derives from this delegate, so its answers describe the table only if the table
    // really uses it.
    QVERIFY(qobject_cast<DeletedRowDelegate *>(table->itemDelegate()));
    const RowOptions options;
    const QStyleOptionViewItem gone = options.of(rowNamed(QStringLiteral("gone.txt")));
    const QStyleOptionViewItem live = options.of(rowNamed(QStringLiteral("notes.txt")));
    // Both the font and the text colour set a deleted file apart, and the live row proves that
    // neither applies to all rows.
    QVERIFY(gone.font.italic());
    QVERIFY(!live.font.italic());
    QVERIFY(gone.palette.color(QPalette::Text) != live.palette.color(QPalette::Text));
}

void TestRestorePage::screenshot()
{
    // Runs on xcb, or when the argument "screenshot" is given; naming the function on the command
    // line, as Qt Test allows, therefore runs it on other platforms too.
    if (!QCoreApplication::arguments().contains(QStringLiteral("screenshot"))
        && QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("taken under xvfb-run (tst_restorepage_xvfb)");
    openRow(QStringLiteral("Laptop"));
    openRow(QStringLiteral("Pictures"));
    openRow(QStringLiteral("Holiday"));
    // Waits for the small picture of sunset.jpg, so the image is not taken with its row still
    // empty.
    QTRY_VERIFY_WITH_TIMEOUT(ImageLoader::instance()->isCached(md5Of(3), 1), 10000);
    // A cached picture is not painted yet; this lets the event loop repaint before the grab.
    QTest::qWait(200);
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/restorepage.png");
    QVERIFY(m_window->grab().save(page));
    openRow(QStringLiteral("sunset.jpg"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->restorePage()->detailDialog(), 10000);
    QLabel *preview
        = m_window->restorePage()->detailDialog()->findChild<QLabel *>(QStringLiteral("iconLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), 10000);
    QTest::qWait(200);
    QVERIFY(m_window->grab().save(
        QCoreApplication::applicationDirPath() + QStringLiteral("/restoredetails.png")));
}

QTEST_MAIN(TestRestorePage)
#include "tst_restorepage.moc"

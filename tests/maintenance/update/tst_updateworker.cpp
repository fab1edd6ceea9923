// The updater's worker against the fake update host: what it fetches, what
// it keeps, what it refuses, and exactly what it runs.
#include "update/updatefiles.h"
#include "update/updatefixture.h"
#include "update/updateworker.h"

#include <QDir>
#include <QtTest>

namespace {

// Runs the update worker directly on the test's thread and checks its three steps in their order:
// start_check() reads the channel, start_download() fetches the files it names, and start_update()
// verifies them again and launches the script. The first two answer by signal, which the helpers
// check() and download() turn into return values; the third has its outcome ready when it returns.
// The fake host counts requests and the recording launcher notes launches, so the tests can also
// prove that something was not fetched or not run.
Hftp::Channel channelOf(const QSignalSpy &spy, int index = 0)
{
    return spy.at(index).at(0).value<Hftp::Channel>();
}

} // namespace

// init() runs before each data row too, so every row starts with a fresh fixture and its counts
// can be compared with absolute numbers.
class TestUpdateWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void checkReadsTheChannel_data();
    void checkReadsTheChannel();
    void signedManifests_data();
    void signedManifests();
    void noCheckWithoutTls();

    void keepsFilesWithTheRightChecksum_data();
    void keepsFilesWithTheRightChecksum();
    void badFilesFailAndAreRemoved_data();
    void badFilesFailAndAreRemoved();
    void unsafeChannelsAreRefused_data();
    void unsafeChannelsAreRefused();
    void aLaterChannelIsFetchedAfresh();

    void installRunsExactlyTheVerifiedFiles();
    void installRefusesChangedFiles_data();
    void installRefusesChangedFiles();

private:
    Hftp::Channel check(UpdateWorker &worker);
    Error download(UpdateWorker &worker, const Hftp::Channel &channel, QSignalSpy *progress = nullptr);
    std::unique_ptr<UpdateWorker> makeWorker(const UpdateWorker::Config &config);

    UpdateFixture m_fx;
};

void TestUpdateWorker::initTestCase()
{
    // The spies store signal arguments as QVariants; without the registered types the channels,
    // counts and errors could not be read back.
    qRegisterMetaType<Hftp::Channel>("Hftp::Channel");
    Count::registerMetaType();
    Error::registerMetaType();
    QVERIFY(UpdateFixture::trustTestCa());
}

void TestUpdateWorker::init()
{
    QVERIFY(m_fx.reset());
}

std::unique_ptr<UpdateWorker> TestUpdateWorker::makeWorker(const UpdateWorker::Config &config)
{
    // The brand is given in mixed case so that checkReadsTheChannel() can see it lowered in the
    // request path.
    return std::make_unique<UpdateWorker>(QStringLiteral("Marvola"), QStringLiteral("2018"), m_fx.folder,
        QByteArray("Desktop_Harvo 3.2.90.974"), ClientVersion::parse(QStringLiteral("3.2.90.974")), config);
}

Hftp::Channel TestUpdateWorker::check(UpdateWorker &worker)
{
    QSignalSpy done(&worker, &UpdateWorker::done);
    worker.start_check();
    // If no answer comes in ten seconds, the caller gets a default channel, whose version is
    // empty.
    if (!done.wait(10000))
        return Hftp::Channel();
    return channelOf(done);
}

Error TestUpdateWorker::download(UpdateWorker &worker, const Hftp::Channel &channel, QSignalSpy *progress)
{
    // A new spy for each call, so that a second download on the same worker is judged by its own
    // signal and not by the earlier one.
    QSignalSpy completed(&worker, &UpdateWorker::downloadCompleted);
    worker.start_download(channel);
    // The worker can finish before start_download() returns, for instance when it refuses the
    // channel. wait() reacts only to a further signal, so the spy is looked at first.
    if (completed.isEmpty() && !completed.wait(10000))
        return Error(Error::Timeout, QStringLiteral("no downloadCompleted"));
    Q_UNUSED(progress)
    return completed.at(0).at(1).value<Error>();
}

void TestUpdateWorker::checkReadsTheChannel_data()
{
    QTest::addColumn<bool>("published");
    QTest::addColumn<bool>("forced");
    QTest::newRow("plain") << true << false;
    QTest::newRow("forced") << true << true;
    QTest::newRow("404") << false << false;
}

void TestUpdateWorker::checkReadsTheChannel()
{
    QFETCH(bool, published);
    QFETCH(bool, forced);
    if (published)
        m_fx.publish(QStringLiteral("3.2.91.1"), forced);
    auto worker = makeWorker(m_fx.config());
    const Hftp::Channel channel = check(*worker);
    // A missing manifest shows as an empty version, not as an error of its own.
    QCOMPARE(channel.version, published ? QStringLiteral("3.2.91.1") : QString());
    QCOMPARE(channel.force, forced);
    if (published) {
        QCOMPARE(channel.pcBin.name, QStringLiteral("setup.bin"));
        // The address of the file is already complete here and lies on the host that served the
        // manifest.
        QVERIFY(channel.pcBin.url.startsWith(m_fx.service->baseUrl().toString(QUrl::StripTrailingSlash)));
    }
    // One request in the 404 row as well: the worker does not repeat a failed check.
    QCOMPARE(m_fx.host->manifestRequests(), 1);
    QCOMPARE(m_fx.host->refusals(), QStringList());
    // The lower-case brand and channel of the query.
    QCOMPARE(m_fx.service->lastRequest().path, QStringLiteral("/soft/update/marvola/2018"));
}

void TestUpdateWorker::signedManifests_data()
{
    QTest::addColumn<bool>("signing");
    QTest::addColumn<bool>("badSignature");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("signed") << true << false << true;
    // Here a signature is present but doesn't belong to the manifest, so merely finding one must
    // not be enough.
    QTest::newRow("signature of other bytes") << true << true << false;
    QTest::newRow("unsigned") << false << false << false;
}

void TestUpdateWorker::signedManifests()
{
    QFETCH(bool, signing);
    QFETCH(bool, badSignature);
    QFETCH(bool, accepted);
    m_fx.publish(QStringLiteral("3.2.91.1"));
    m_fx.host->setSigning(signing);
    m_fx.host->setBadSignature(badSignature);
    // A copy of the fixture's settings; the key is set for this one worker.
    UpdateWorker::Config config = m_fx.config();
    config.signingKey = m_fx.host->publicKeyPem();
    // Checks the setup: with an empty key the rows would say nothing about signatures.
    QVERIFY(!config.signingKey.isEmpty());
    auto worker = makeWorker(config);
    // A rejected manifest ends like a failed check, with an empty version, so no caller can go on
    // to its files.
    QCOMPARE(check(*worker).version, accepted ? QStringLiteral("3.2.91.1") : QString());
}

void TestUpdateWorker::noCheckWithoutTls()
{
    m_fx.publish(QStringLiteral("3.2.91.1"));
    // The port is the one the service listens on, so a check that did go out would not fail merely
    // for want of a listener. The address is a static setting of the task and has to be in place
    // before the check starts.
    Hftp::CheckUpdateTask::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/soft").arg(m_fx.service->port()));
    auto worker = makeWorker(m_fx.config());
    QVERIFY(check(*worker).version.isEmpty());
    // The address is turned down before anything is sent.
    QCOMPARE(m_fx.service->requestCount(), 0);
}

void TestUpdateWorker::keepsFilesWithTheRightChecksum_data()
{
    QTest::addColumn<QString>("installerThere"); // "", "right" or "wrong"
    QTest::addColumn<QString>("scriptThere");
    QTest::addColumn<int>("installerFetches");
    QTest::addColumn<int>("scriptFetches");
    QTest::addColumn<int>("progressSignals");
    // The progress signals are one for the state at the start plus one for each fetched file: 1 +
    // 2 = 3 here, 1 + 1 = 2 with one file to fetch, and none at all when both are in place.
    QTest::newRow("none there") << ""
                                << "" << 1 << 1 << 3;
    QTest::newRow("both there") << "right"
                                << "right" << 0 << 0 << 0;
    QTest::newRow("installer there") << "right"
                                     << "" << 0 << 1 << 2;
    // A file under the right name but with other contents is fetched again, while its good
    // neighbour is left alone.
    QTest::newRow("installer differs") << "wrong"
                                       << "right" << 1 << 0 << 2;
}

void TestUpdateWorker::keepsFilesWithTheRightChecksum()
{
    QFETCH(QString, installerThere);
    QFETCH(QString, scriptThere);
    QFETCH(int, installerFetches);
    QFETCH(int, scriptFetches);
    QFETCH(int, progressSignals);
    const QString version = QStringLiteral("3.2.91.1");
    m_fx.publish(version);
    // The folder exists before the worker comes to it, so the permission check further down also
    // covers a folder the worker did not create.
    QVERIFY(QDir().mkpath(m_fx.folder));
    // Lays out one file for the row: an empty state leaves it out, "right" writes the published
    // bytes and "wrong" something else. A failed QVERIFY in here leaves only the lambda.
    const auto place = [this](const QString &name, const QString &state, const QByteArray &right) {
        if (state.isEmpty())
            return;
        QFile f(m_fx.path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(state == QLatin1String("right") ? right : QByteArray("left over from before"));
    };
    place(QStringLiteral("setup.bin"), installerThere, UpdateFixture::installerBytes(version));
    place(QStringLiteral("update.bat"), scriptThere, UpdateFixture::scriptBytes(version));

    auto worker = makeWorker(m_fx.config());
    const Hftp::Channel channel = check(*worker);
    // Attached after the check and before the download, so it holds the progress of the first
    // download.
    QSignalSpy progress(worker.get(), &UpdateWorker::downloadProgress);
    QCOMPARE(download(*worker, channel).code(), Error::NoError);
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("setup.bin")), installerFetches);
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("update.bat")), scriptFetches);
    QCOMPARE(progress.count(), progressSignals);
    // A Count pairs a number of files with a number of bytes; the full amount is both files and
    // the sum of their sizes.
    const Count total(2, channel.pcBin.size + channel.pcScript.size);
    if (progressSignals > 0) {
        QCOMPARE(progress.last().at(0).value<Count>(), total);
        QCOMPARE(progress.last().at(1).value<Count>(), total);
    }
    // A file found in place counts as done from the first signal on: one file with the installer's
    // bytes, before the script has been fetched.
    if (installerThere == QLatin1String("right") && scriptThere.isEmpty())
        QCOMPARE(progress.first().at(0).value<Count>(), Count(1, channel.pcBin.size));
    QVERIFY(updatefiles::matches(m_fx.path(QStringLiteral("setup.bin")), channel.pcBin));
    QVERIFY(updatefiles::matches(m_fx.path(QStringLiteral("update.bat")), channel.pcScript));
    // The download folder is the user's alone.
    QCOMPARE(QFileInfo(m_fx.folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
        QFileDevice::Permissions());

    // The same channel again: nothing is fetched a second time.
    QCOMPARE(download(*worker, channel).code(), Error::NoError);
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("setup.bin")), installerFetches);
}

void TestUpdateWorker::badFilesFailAndAreRemoved_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("wrong checksum") << "wrong";
    QTest::newRow("404") << "missing";
    QTest::newRow("longer than named") << "longer";
    QTest::newRow("cut short") << "shorter";
    QTest::newRow("silent") << "stall";
}

void TestUpdateWorker::badFilesFailAndAreRemoved()
{
    QFETCH(QString, fault);
    const QString version = QStringLiteral("3.2.91.1");
    FakeUpdateHandler::File installer
        = UpdateFixture::file(QStringLiteral("setup.bin"), UpdateFixture::installerBytes(version));
    // The manifest goes on describing content while served is what really goes out. The "wrong"
    // bytes have the right length, so only the checksum can give them away; the other two cases
    // miss the named size by four bytes too many or by ending after 100.
    if (fault == QLatin1String("wrong"))
        installer.served = QByteArray(installer.content.size(), 'x');
    else if (fault == QLatin1String("missing"))
        installer.missing = true;
    else if (fault == QLatin1String("longer"))
        installer.served = installer.content + "tail";
    else if (fault == QLatin1String("shorter"))
        installer.served = installer.content.left(100);
    m_fx.host->publish(QString::fromLatin1(UpdateFixture::Channel), version, installer,
        UpdateFixture::file(QStringLiteral("update.bat"), UpdateFixture::scriptBytes(version)));
    UpdateWorker::Config config = m_fx.config();
    // Bounds the silent row: the worker must give up by itself well within the ten seconds that
    // download() waits.
    config.silenceLimitMs = 300;
    auto worker = makeWorker(config);
    const Hftp::Channel channel = check(*worker);
    // Replaced after the check, so the manifest has been read normally and just the installer's
    // path stays silent.
    if (fault == QLatin1String("stall"))
        m_fx.service->route("GET", "/soft/files/3.2.91.1/setup.bin", FakeReply::stalled());
    const Error error = download(*worker, channel);
    QCOMPARE(error.code(), Error::UnkownError);
    // The count is 1 because the script arrives in every row; one bad file does not keep the other
    // from being fetched.
    QCOMPARE(error.message(), QStringLiteral("Unable to download all required files. 1 error"));
    QVERIFY(!QFile::exists(m_fx.path(QStringLiteral("setup.bin"))));
    // Only the bad file is removed. The good one stays and need not be fetched again.
    QVERIFY(QFile::exists(m_fx.path(QStringLiteral("update.bat"))));
    // Nothing unverified is ever run.
    worker->start_update();
    QVERIFY(m_fx.launcher->launches().isEmpty());
}

void TestUpdateWorker::unsafeChannelsAreRefused_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("md5");
    QTest::addColumn<QByteArray>("size");
    // 32 hex digits, the right form for an MD5 sum. The rows reuse it with otherwise valid values
    // and spoil a single field each, so a refusal points to that field.
    const QByteArray md5 = "0123456789abcdef0123456789abcdef";
    QTest::newRow("parent in the name")
        << QByteArray("/files/x") << QByteArray("../evil.sh") << md5 << QByteArray("10");
    QTest::newRow("folder in the name")
        << QByteArray("/files/x") << QByteArray("bin/evil.sh") << md5 << QByteArray("10");
    QTest::newRow("empty name") << QByteArray("/files/x") << QByteArray() << md5 << QByteArray("10");
    QTest::newRow("dot dot name") << QByteArray("/files/x") << QByteArray("..") << md5 << QByteArray("10");
    QTest::newRow("host by user info")
        << QByteArray("@evil.invalid/x") << QByteArray("a.bin") << md5 << QByteArray("10");
    // Resolved as a relative address, a leading // names a new host and keeps only the scheme.
    QTest::newRow("host by authority")
        << QByteArray("//evil.invalid/x") << QByteArray("a.bin") << md5 << QByteArray("10");
    QTest::newRow("full address") << QByteArray("https://evil.invalid/x") << QByteArray("a.bin") << md5
                                  << QByteArray("10");
    QTest::newRow("climbs out") << QByteArray("/../x") << QByteArray("a.bin") << md5 << QByteArray("10");
    // %2e is an encoded dot, so this is /../x once decoded; a test on the raw text alone would
    // miss it.
    QTest::newRow("climbs out encoded")
        << QByteArray("/%2e%2e/x") << QByteArray("a.bin") << md5 << QByteArray("10");
    QTest::newRow("short md5") << QByteArray("/files/x") << QByteArray("a.bin") << QByteArray("abc")
                               << QByteArray("10");
    // A size has to be above zero; 0 and -5 are both turned down.
    QTest::newRow("size 0") << QByteArray("/files/x") << QByteArray("a.bin") << md5 << QByteArray("0");
    QTest::newRow("negative size") << QByteArray("/files/x") << QByteArray("a.bin") << md5
                                   << QByteArray("-5");
}

void TestUpdateWorker::unsafeChannelsAreRefused()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, md5);
    QFETCH(QByteArray, size);
    // The script's entry is in order in every row. One bad entry must therefore be enough to
    // refuse the whole channel.
    const QByteArray script = "<script><url>/files/update.bat</url><size>10</size><md5>"
                              "0123456789abcdef0123456789abcdef</md5><name>update.bat</name></script>";
    // Written out by hand so that the row's values reach the worker exactly as they stand.
    m_fx.host->publishRaw(QString::fromLatin1(UpdateFixture::Channel),
        "<update><version>9.0.0.0</version><pc><bin><url>" + url + "</url><size>" + size + "</size><md5>"
            + md5 + "</md5><name>" + name + "</name></bin>" + script + "</pc></update>");
    auto worker = makeWorker(m_fx.config());
    const Hftp::Channel channel = check(*worker);
    // The check itself succeeds and hands the channel on; the refusal belongs to the download
    // step.
    QCOMPARE(channel.version, QStringLiteral("9.0.0.0"));
    // A different code from the one for failed transfers: here no transfer was begun.
    QCOMPARE(download(*worker, channel).code(), Error::InvalidRequest);
    QCOMPARE(m_fx.service->requestCount(), 1); // the manifest only
    // Where "../evil.sh" would end up, one level above the download folder.
    QVERIFY(!QFileInfo::exists(m_fx.temp->path() + QStringLiteral("/evil.sh")));
}

void TestUpdateWorker::aLaterChannelIsFetchedAfresh()
{
    m_fx.publish(QStringLiteral("3.2.91.1"));
    auto worker = makeWorker(m_fx.config());
    QCOMPARE(download(*worker, check(*worker)).code(), Error::NoError);
    // The same file names with new contents. What the worker remembers of the first download, and
    // the old files on disk, must not pass for the new version.
    m_fx.publish(QStringLiteral("3.2.92.0"));
    const Hftp::Channel later = check(*worker);
    QCOMPARE(download(*worker, later).code(), Error::NoError);
    QCOMPARE(m_fx.host->fileRequests(QStringLiteral("setup.bin")), 2);
    QVERIFY(updatefiles::matches(m_fx.path(QStringLiteral("setup.bin")), later.pcBin));
}

void TestUpdateWorker::installRunsExactlyTheVerifiedFiles()
{
    m_fx.publish(QStringLiteral("3.2.91.1"));
    auto worker = makeWorker(m_fx.config());
    QCOMPARE(download(*worker, check(*worker)).code(), Error::NoError);
    // start_update() reports before it returns, so the spy is read right after the call without
    // waiting.
    QSignalSpy failed(worker.get(), &UpdateWorker::installFailed);
    worker->start_update();
    QCOMPARE(failed.count(), 0);
    const QList<RecordingLauncher::Launch> launches = m_fx.launcher->launches();
    QCOMPARE(launches.size(), 1);
    QCOMPARE(launches.at(0).program, QStringLiteral("/bin/sh"));
    // The shell gets the script as its first argument and the installer's path after it, which the
    // script sees as $1. Both are full paths, so neither depends on the working folder.
    QCOMPARE(launches.at(0).arguments,
        QStringList({ m_fx.path(QStringLiteral("update.bat")), m_fx.path(QStringLiteral("setup.bin")) }));
    QCOMPARE(launches.at(0).folder, m_fx.folder);
    // A successful launch asks the application to quit once; the failing rows of the next test
    // expect no such request.
    QCOMPARE(int(m_fx.quits), 1);
}

void TestUpdateWorker::installRefusesChangedFiles_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("script replaced") << "replace";
    QTest::newRow("installer cut") << "cut";
    QTest::newRow("script removed") << "remove";
    QTest::newRow("launcher fails") << "launcher";
}

void TestUpdateWorker::installRefusesChangedFiles()
{
    QFETCH(QString, change);
    m_fx.publish(QStringLiteral("3.2.91.1"));
    auto worker = makeWorker(m_fx.config());
    // The files are good at this point. Each change below comes after they were verified, so
    // start_update() cannot rely on the earlier result and has to look at them again.
    QCOMPARE(download(*worker, check(*worker)).code(), Error::NoError);
    if (change == QLatin1String("replace")) {
        QFile script(m_fx.path(QStringLiteral("update.bat")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Harmless here even if the worker accepted it, as the recording launcher only notes what
        // it is given.
        script.write("#!/bin/sh\nrm -rf \"$HOME\"\n");
    } else if (change == QLatin1String("cut")) {
        QVERIFY(QFile::resize(m_fx.path(QStringLiteral("setup.bin")), 10));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(m_fx.path(QStringLiteral("update.bat"))));
    } else {
        // The files stay as they are in this row; the refusal comes from the launcher itself.
        m_fx.launcher->setFailing(true);
    }
    QSignalSpy failed(worker.get(), &UpdateWorker::installFailed);
    worker->start_update();
    QCOMPARE(failed.count(), 1);
    // Changed files are refused before the launcher is called, hence 0. In the launcher's row it
    // was called and noted the request before failing, hence 1.
    QCOMPARE(m_fx.launcher->launches().size(), change == QLatin1String("launcher") ? 1 : 0);
    // Without a successful launch the application must keep running.
    QCOMPARE(int(m_fx.quits), 0);
}

QTEST_GUILESS_MAIN(TestUpdateWorker)
#include "tst_updateworker.moc"

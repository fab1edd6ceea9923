// Plays the download wizard for the end-to-end tests: prepares a restore job
// of one folder from the service's change log with the client's own reader,
// and records it in the data folder's jobs.db, where the client's job
// manager finds it at its next start.
//
//   harvo-restoreprep <service base URL> <data folder> <user> <token> <folder path> <target folder>
#include "changelog/hdownloadparser.h"
#include "clientcontext.h"
#include "jobs/jobdatabase.h"
#include "requestsettings.h"
#include "tokensource.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {

class FixedToken : public Hftp::TokenSource
{
public:
    FixedToken(QString user, QString token)
        : m_user(std::move(user))
        , m_token(std::move(token))
    {
    }
    void get(Callback done) override { done(m_token, Error()); }
    QString username() const override { return m_user; }

private:
    QString m_user;
    QString m_token;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(
            stderr, "usage: harvo-restoreprep <base URL> <data folder> <user> <token> <folder> <target>\n");
        return 2;
    }
    const QString base = args.at(1);
    const QString dataFolder = args.at(2);
    const QString user = args.at(3);
    const QString token = args.at(4);
    Hftp::set_server_roots({
        { "default", { { "default", base } } },
        { "mode", { { "bin", base }, { "liststream2", base } } },
    });
    Hftp::set_user_agent("Desktop_Harvo 1.0 e2e");
    Hftp::set_device_name("e2e-pc");
    Hftp::set_token_source_factory([user, token] { return std::make_unique<FixedToken>(user, token); });

    int code = 1;
    auto *parser = new HDownload::HDownloadParser(user, base, dataFolder);
    parser->addFolder(args.at(5));
    parser->setTargetFolder(args.at(6));
    QObject::connect(parser, &HDownload::HDownloadParser::startedQueue, parser,
        [parser](const DownloadJobDescription &) { parser->stoprightnow(true); });
    QObject::connect(
        parser, &HDownload::HDownloadParser::committed, &app, [&](const DownloadJobDescription &d) {
            QDir().mkpath(dataFolder + QStringLiteral("/db"));
            JobDatabase jobs(dataFolder + QStringLiteral("/db/jobs.db"));
            JobDatabase::Job job = JobDatabase::Job::from(d);
            if (jobs.open_database().code() == Error::NoError && jobs.addJob(job).code() == Error::NoError) {
                std::printf("job %d files %d bytes %lld\n", job.id, d.total.count,
                    static_cast<long long>(d.total.bytes));
                code = 0;
            }
            jobs.close(false);
        });
    QObject::connect(parser, &QObject::destroyed, &app, &QCoreApplication::quit);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    QMetaObject::invokeMethod(parser, "startLoading", Qt::QueuedConnection);
    app.exec();
    std::fflush(stdout);
    return code;
}

/*
 * Fetches one page of search results and turns the XML reply into HCFile entries. startParsing()
 * starts the task, finished() reads its reply or error, and stoprightnow() cuts it short. These
 * outcomes meet in report(), whose m_reported flag lets the first one through and drops later
 * ones. runInOwnThread() has to come before startParsing(), so that the network objects are
 * created in the new thread.
 */
#include "searchresultparser.h"

#include "hnetworkaccessmanager.h"
#include "listingtext.h"
#include "logger.h"
#include "requestsettings.h"
#include "searchtask.h"
#include "taskfactory.h"

#include <QThread>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("SEARCH"));
}

} // namespace

searchResultParser::searchResultParser(
    const QString &userName, const QString &searchText, int first, int max, treeItem *owner)
    : m_user(userName)
    , m_searchText(searchText)
    , m_first(first)
    , m_max(max)
    , m_owner(owner)
{
    // completedSearch can cross threads, and a queued delivery needs its list argument registered
    // by name.
    qRegisterMetaType<QList<HCFile>>("QList<HCFile>");
}

searchResultParser::~searchResultParser()
{
    // Deleted here, before the QObject base frees the children, so that m_access still exists when
    // the task goes.
    delete m_task.data();
}

QThread *searchResultParser::runInOwnThread()
{
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("search"));
    connect(this, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // moveToThread() requires an object without a parent, which is why the constructor passes none
    // on.
    moveToThread(thread);
    thread->start();
    return thread;
}

void searchResultParser::startParsing()
{
    if (m_started)
        return;
    m_started = true;
    // Created here and not in the constructor, because a QObject belongs to the thread that
    // creates it.
    m_access = new HNetworkAccessManager;
    m_access->setParent(this);
    SearchTask *task = Hftp::start_task<SearchTask>(m_user, m_searchText, m_first, m_max, m_access);
    task->setParent(this);
    m_task = task;
    connect(task, &Hftp::NetworkRequest::finished, this, &searchResultParser::finished);
}

void searchResultParser::stoprightnow()
{
    // An aborted task sends nothing more, so the parser reports for it.
    if (m_task && !m_task->isFinished())
        m_task->abort();
    report({}, false, Error(Error::Cancelled, QString()).message());
}

void searchResultParser::finished()
{
    SearchTask *task = m_task.data();
    if (!task)
        return;
    const Error error = task->lastError();
    if (error.code() != Error::NoError) {
        log().debug(QStringLiteral("searchresultparsing networkerror %1").arg(task->errorMessage()));
        report({}, false, task->errorMessage());
        return;
    }
    log().debug(QStringLiteral("searchGetting::finished %1").arg(Hftp::logUrl(task->url())));
    QList<HCFile> files;
    ListingReader reader(task->data());
    while (!reader.atEnd() && !reader.hasError()) {
        reader.next();
        if (reader.isStartElement() && reader.name() == QLatin1String("file")) {
            // Attributes belong to the current start element, so the name is taken before
            // HCFile::read() gets the reader.
            const QString name = listingtext::copy(reader.attributes().value(QLatin1String("name")));
            HCFile file = HCFile::read(reader);
            file.name = name;
            files.append(std::move(file));
        }
    }
    // An empty body is no results; a body the reader refuses is a failed search.
    if (reader.hasError() && !task->data().trimmed().isEmpty()) {
        report(files, false, reader.errorString());
        return;
    }
    report(files, true, m_searchText);
}

void searchResultParser::report(const QList<HCFile> &files, bool ok, const QString &message)
{
    if (m_reported)
        return;
    m_reported = true;
    emit completedSearch(files, ok, message);
    deleteLater();
}

/*
 * Reads folder listings ahead on one background thread. want queues a folder, the thread reads the
 * queue in order with the mutex released, and take collects a listing or reads the folder itself.
 * The queue, the flags of its jobs and m_stop are guarded by the mutex; m_work wakes the reader
 * and m_done a waiting taker. Jobs are shared, so one dropped from the queue stays alive for a
 * thread still using it.
 */
#include "folderprefetcher.h"

#include <algorithm>

#include <pthread.h>

FolderPrefetcher::FolderPrefetcher(int ahead, int entries)
    : m_ahead(ahead)
    , m_entries(entries)
{
}

FolderPrefetcher::~FolderPrefetcher()
{
    stop();
}

void FolderPrefetcher::want(const QString &path, bool includeHidden)
{
    if (m_ahead <= 0)
        return;
    {
        QMutexLocker lock(&m_mutex);
        // A request beyond the limit is dropped, not put off; take then reads that folder
        // directly.
        if (int(m_jobs.size()) >= m_ahead)
            return;
        for (const JobPtr &job : m_jobs) {
            if (job->path == path && job->includeHidden == includeHidden)
                return;
        }
        auto job = std::make_shared<Job>();
        job->path = path;
        job->includeHidden = includeHidden;
        m_jobs.push_back(std::move(job));
        m_stop = false;
    }
    // Also true after stop(), which joined the old thread, so a later want starts a new one.
    if (!m_thread.joinable()) {
        // Made by the scan's thread, it inherits its low priority: reading
        // ahead yields to the user's work as scanning does.
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "ScanListing");
    }
    m_work.wakeOne();
}

FolderListing FolderPrefetcher::take(const QString &path, bool includeHidden)
{
    JobPtr job;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const JobPtr &candidate) {
            return candidate->path == path && candidate->includeHidden == includeHidden;
        });
        if (it != m_jobs.end()) {
            job = *it;
            // Jobs queued before the taken one go with it: of A, B and C, taking B leaves C.
            m_jobs.erase(m_jobs.begin(), it + 1);
            // A read already begun is waited for. One not begun is out of the queue now, so the
            // caller reads the folder without the thread doing it too.
            if (job->begun)
                while (!job->done)
                    m_done.wait(&m_mutex);
            else
                job.reset();
        }
    }
    // Room for the next one.
    m_work.wakeOne();
    if (job)
        return std::move(job->listing);
    return FolderListing::read(path, includeHidden);
}

void FolderPrefetcher::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.clear();
    }
    m_work.wakeOne();
}

void FolderPrefetcher::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.clear();
        m_stop = true;
    }
    m_work.wakeOne();
    // Joined without the mutex, which the thread needs in order to see m_stop; a read in progress
    // is finished first.
    if (m_thread.joinable())
        m_thread.join();
}

// The caller must hold the mutex.
int FolderPrefetcher::readyEntries() const
{
    int entries = 0;
    for (const JobPtr &job : m_jobs) {
        if (job->done)
            entries += int(job->listing.entries.size());
    }
    return entries;
}

void FolderPrefetcher::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        JobPtr job;
        const auto ready = [&] {
            if (m_stop)
                return true;
            // Checked before a read whose size is unknown, so the limit can be passed: with 1000
            // allowed and 900 ready, a folder of 5000 is still read.
            if (readyEntries() >= m_entries)
                return false;
            const auto next = std::find_if(
                m_jobs.begin(), m_jobs.end(), [](const JobPtr &candidate) { return !candidate->begun; });
            if (next == m_jobs.end())
                return false;
            job = *next;
            return true;
        };
        while (!ready())
            m_work.wait(&m_mutex);
        if (m_stop)
            return;
        // Set before the mutex is released, so that take waits for this read instead of starting
        // its own.
        job->begun = true;
        const QString path = job->path;
        const bool includeHidden = job->includeHidden;
        lock.unlock();
        FolderListing listing = FolderListing::read(path, includeHidden);
        lock.relock();
        // Its taker may have dropped it meanwhile; then nobody reads it.
        job->listing = std::move(listing);
        job->done = true;
        m_done.wakeAll();
    }
}

#pragma once

#include "folderlisting.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <thread>

// Lists the folders a tree scan is about to reach on a thread of its own, so
// that the scan's thread records one folder while the next ones are read.
// A listing is what FolderListing::read gives on the scan's own thread; the
// scan takes them in its own order, and reads a folder itself when it was
// not asked for ahead (or not yet begun).
//
// A folder asked for:
//   queued --thread begins--> listing --read--> ready --take--> handed out
//   queued --take--> read by the taker instead
//   any --clear--> dropped (a listing under way is thrown away when it ends)
//
// The thread is started on first use, from the scan's thread, whose low
// priority it takes on, and stopped by stop() or the destructor. At most `ahead` folders wait or are ready,
// and no listing begins while those ready hold `entries` entries or more.
class FolderPrefetcher
{
public:
    FolderPrefetcher(int ahead, int entries);
    ~FolderPrefetcher();
    FolderPrefetcher(const FolderPrefetcher &) = delete;
    FolderPrefetcher &operator=(const FolderPrefetcher &) = delete;

    // Asks for the folder to be listed after those asked for before it; does
    // nothing when it is asked for already or enough are.
    void want(const QString &path, bool includeHidden);
    // The folder's listing, as read ahead or read now. Folders asked for
    // before it and not taken are dropped: the scan has passed them.
    FolderListing take(const QString &path, bool includeHidden);
    // Drops every folder asked for.
    void clear();
    // Ends the thread; want() starts it again.
    void stop();

private:
    struct Job
    {
        QString path;
        bool includeHidden = false;
        bool begun = false;
        bool done = false;
        FolderListing listing;
    };
    using JobPtr = std::shared_ptr<Job>;

    void run();
    int readyEntries() const;

    const int m_ahead;
    const int m_entries;
    QMutex m_mutex;
    QWaitCondition m_work; // a job to begin, room for one, or the stop
    QWaitCondition m_done; // a listing ended
    std::deque<JobPtr> m_jobs; // in the order asked for
    bool m_stop = false;
    std::thread m_thread;
};

#pragma once

#include <QFuture>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>
#include <vector>

namespace HSync {

// Items made into results in batches on threads of the pool while the
// caller goes on producing items: the database read and the disk walk hand
// over their rows and entries here, and the signatures and pattern tests
// run beside them. The results are handed to take on the caller's thread,
// in the order the items went in, as soon as their batch is done, so that
// few batches are held at a time. The work must be safe to run on any
// thread.
template <typename In, typename Out> class ConfirmBatches
{
public:
    // Adds the results of one item (none, one or more) to the list.
    using Work = std::function<void(const In &, std::vector<Out> &)>;
    // The results of a whole batch, for work that keeps something from one
    // item to the next.
    using BatchWork = std::function<void(const std::vector<In> &, std::vector<Out> &)>;
    using Take = std::function<void(Out &&)>;
    struct WholeBatch
    {
    };

    ConfirmBatches(Work work, Take take, size_t batchSize = 4096)
        : ConfirmBatches(WholeBatch(), eachItem(std::move(work)), std::move(take), batchSize)
    {
    }
    ConfirmBatches(WholeBatch, BatchWork work, Take take, size_t batchSize = 4096)
        : m_work(std::make_shared<const BatchWork>(std::move(work)))
        , m_take(std::move(take))
        , m_batchSize(batchSize)
    {
    }
    ~ConfirmBatches()
    {
        for (QFuture<Results> &batch : m_batches)
            batch.waitForFinished();
    }
    ConfirmBatches(const ConfirmBatches &) = delete;
    ConfirmBatches &operator=(const ConfirmBatches &) = delete;

    void add(In item)
    {
        if (!m_items)
            m_items = std::make_shared<std::vector<In>>();
        m_items->push_back(std::move(item));
        if (m_items->size() < m_batchSize)
            return;
        send();
        // A reader faster than the work would otherwise hold all of its
        // items at once, beside the pictures being made.
        while (!m_batches.isEmpty() && (m_batches.first().isFinished() || m_batches.size() > MaxPending))
            takeFirst();
    }

    // Waits for the batches still running and takes their results.
    void finish()
    {
        send();
        while (!m_batches.isEmpty())
            takeFirst();
    }

private:
    static constexpr int MaxPending = 8;
    using Results = std::shared_ptr<std::vector<Out>>;

    static BatchWork eachItem(Work work)
    {
        return [work = std::move(work)](const std::vector<In> &items, std::vector<Out> &results) {
            for (const In &item : items)
                work(item, results);
        };
    }

    void takeFirst()
    {
        const Results results = m_batches.first().result();
        m_batches.removeFirst();
        for (Out &result : *results)
            m_take(std::move(result));
    }

    void send()
    {
        if (!m_items || m_items->empty())
            return;
        const std::shared_ptr<const BatchWork> work = m_work;
        const std::shared_ptr<std::vector<In>> items = std::move(m_items);
        m_batches.append(QtConcurrent::run([work, items] {
            auto results = std::make_shared<std::vector<Out>>();
            results->reserve(items->size());
            (*work)(*items, *results);
            items->clear();
            return results;
        }));
    }

    std::shared_ptr<const BatchWork> m_work;
    Take m_take;
    size_t m_batchSize;
    std::shared_ptr<std::vector<In>> m_items;
    QList<QFuture<Results>> m_batches;
};

} // namespace HSync

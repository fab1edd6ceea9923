#pragma once

#include "count.h"
#include "records/uploadtypes.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>

namespace hupl {

class observation_mailbox;
class uploadobserver;

// A receiving end of the upload observer on the owner's thread: turns its
// reports into calls of the callbacks the owner set, in the order they were
// made. They arrive in batches through a mailbox, not one queued signal each.
class observer : public QObject, public std::enable_shared_from_this<observer>
{
    Q_OBJECT

public:
    using AddedFn = std::function<void(upload_id_t, QString, Action, qint64)>;
    using UpdatedFn = std::function<void(upload_id_t, Action, qint64, qint64)>;
    using RemovedFn = std::function<void(upload_id_t)>;
    using CountsFn = std::function<void(Count, Count)>;
    using TagsFn = std::function<void(tag_t, Count, Count)>;

    // Connected to the process-wide upload observer; null before the
    // uploader is initialized.
    static std::shared_ptr<observer> create();
    ~observer() override;

    std::shared_ptr<observer> on_added(AddedFn fn);
    std::shared_ptr<observer> on_updated(UpdatedFn fn);
    std::shared_ptr<observer> on_removed(RemovedFn fn);
    std::shared_ptr<observer> on_counts(CountsFn fn);
    std::shared_ptr<observer> on_tags(TagsFn fn);

signals:
    void completed(hupl::tag_t t, Count completed);

public slots:
    void tags(hupl::tag_t t, Count completed, Count total);
    void counts(Count completed, Count total);
    void added(hupl::upload_id_t id, QString path, hupl::Action action, qlonglong size);
    void updated(hupl::upload_id_t id, hupl::Action action, qlonglong completed, qlonglong total);
    void removed(hupl::upload_id_t id);

private:
    observer() = default;
    void deliver();

    std::weak_ptr<uploadobserver> m_source;
    std::shared_ptr<observation_mailbox> m_box;
    AddedFn m_added;
    UpdatedFn m_updated;
    RemovedFn m_removed;
    CountsFn m_counts;
    TagsFn m_tags;
};

using observer_ptr = std::shared_ptr<observer>;

} // namespace hupl

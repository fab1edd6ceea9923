/*
 * Builds a ticked row at once and measures its folder on the global thread pool, so the window
 * need not wait for the disk. The row and its pool task share a Link: the task reads the cancel
 * flag between folders, then takes the mutex and queues its result to the row if the row still
 * exists. The destructor sets the flag and clears the row pointer under the same mutex, so the
 * task cannot reach a destroyed row.
 */
#include "defaultfolderwidget.h"

#include "setupcss.h"
#include "sizeutils.h"
#include "threadcheck.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMutex>
#include <QQueue>
#include <QRunnable>
#include <QSpacerItem>
#include <QThreadPool>
#include <QVBoxLayout>

// What a row and its count share. The count posts its result under the
// lock, so a row destroyed meanwhile either gets it or drops it itself.
struct defaultfolderwidget::Link
{
    QMutex mutex;
    defaultfolderwidget *row = nullptr;
    std::atomic_bool cancelled { false };
};

// Holds its own reference to the Link, so mutex and flag outlive the row when the count ends
// later. The pool deletes the task after run, as is the default for a QRunnable.
class defaultfolderwidget::FolderCount : public QRunnable
{
public:
    FolderCount(std::shared_ptr<Link> link, const QString &root)
        : m_link(std::move(link))
        , m_root(root)
    {
    }

    void run() override
    {
        // The pool's queue is Qt's own, unseen by the thread checker.
        threadcheck::takeOver(this);
        const CountResult result = count_folder_tree(m_root, m_link->cancelled);
        // The lock spans both the test and the post. The row is also the context of the queued
        // call, so Qt runs the lambda on the row's thread.
        const QMutexLocker lock(&m_link->mutex);
        if (m_link->row) {
            defaultfolderwidget *row = m_link->row;
            QMetaObject::invokeMethod(
                row, [row, result] { row->on_count_finished(result); }, Qt::QueuedConnection);
        }
    }

private:
    const std::shared_ptr<Link> m_link;
    const QString m_root;
};

defaultfolderwidget::defaultfolderwidget(const QString &name, const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_path(path)
    , m_link(std::make_shared<Link>())
{
    setObjectName(QStringLiteral("defaultfolderwidget"));
    resize(452, 32);
    setMinimumSize(0, 32);
    setMaximumSize(16777215, 32);
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 0, 0, 0);
    auto *horizontal = new QHBoxLayout;
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSpacing(0);
    horizontal->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_checkbox = new QCheckBox(this);
    m_checkbox->setObjectName(QStringLiteral("checkbox"));
    horizontal->addWidget(m_checkbox);
    horizontal->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vertical->addLayout(horizontal);

    m_checkbox->setText(label_text());
    m_checkbox->setChecked(true);
    m_checkbox->setStyleSheet(setup_css::folder_row_css());

    // Set before the count starts: a small folder may be done at once, and its result would be
    // lost if the row were still null.
    m_link->row = this;
    auto *count = new FolderCount(m_link, path);
    threadcheck::handOver(count);
    QThreadPool::globalInstance()->start(count);
}

defaultfolderwidget::~defaultfolderwidget()
{
    // The pool must not wait for a whole home folder at exit.
    m_link->cancelled.store(true);
    // A result posted before this point is dropped with the row's events.
    const QMutexLocker lock(&m_link->mutex);
    m_link->row = nullptr;
}

bool defaultfolderwidget::isChecked() const
{
    return m_checkbox->isChecked();
}

defaultfolderwidget::CountResult defaultfolderwidget::count_folder_tree(
    const QString &path, const std::atomic_bool &cancelled)
{
    CountResult result;
    // QDir reads an empty path as the working directory, so it is answered with zeros here.
    if (path.isEmpty())
        return result;
    QQueue<QString> folders;
    folders.enqueue(path);
    // The flag is read once per folder, so a folder being listed is finished even after a cancel,
    // and the totals returned are then partial.
    while (!folders.isEmpty() && !cancelled.load()) {
        const QDir dir(folders.dequeue());
        const QFileInfoList entries = dir.entryInfoList(
            QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoSymLinks | QDir::System | QDir::NoDotAndDotDot,
            QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                folders.enqueue(entry.absoluteFilePath());
            } else if (entry.isFile()) {
                ++result.files;
                result.bytes += entry.size();
            }
        }
    }
    return result;
}

void defaultfolderwidget::on_count_finished(const CountResult &result)
{
    m_count = result;
    m_counted = true;
    m_checkbox->setText(label_text());
}

QString defaultfolderwidget::label_text() const
{
    // The flag decides, not the size: an empty folder counts to 0 bytes and must still leave the
    // calculating text.
    if (m_counted)
        return QStringLiteral("%1 - %2").arg(m_name, formatBytes(m_count.bytes));
    return tr("%1 - calculating size").arg(m_name);
}

#include "defaultfolderwidget.h"

#include "setupcss.h"
#include "sizeutils.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QQueue>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtConcurrent>

defaultfolderwidget::defaultfolderwidget(const QString &name, const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_path(path)
    , m_cancelled(std::make_shared<std::atomic_bool>(false))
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

    connect(
        &m_watcher, &QFutureWatcher<CountResult>::finished, this, &defaultfolderwidget::on_count_finished);
    const auto cancelled = m_cancelled;
    const QString root = path;
    m_watcher.setFuture(QtConcurrent::run([root, cancelled] { return count_folder_tree(root, *cancelled); }));
}

defaultfolderwidget::~defaultfolderwidget()
{
    // The pool must not wait for a whole home folder at exit.
    m_cancelled->store(true);
}

bool defaultfolderwidget::isChecked() const
{
    return m_checkbox->isChecked();
}

defaultfolderwidget::CountResult defaultfolderwidget::count_folder_tree(
    const QString &path, const std::atomic_bool &cancelled)
{
    CountResult result;
    if (path.isEmpty())
        return result;
    QQueue<QString> folders;
    folders.enqueue(path);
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

void defaultfolderwidget::on_count_finished()
{
    m_count = m_watcher.result();
    m_counted = true;
    m_checkbox->setText(label_text());
}

QString defaultfolderwidget::label_text() const
{
    if (m_counted)
        return QStringLiteral("%1 - %2").arg(m_name, formatBytes(m_count.bytes));
    return tr("%1 - calculating size").arg(m_name);
}

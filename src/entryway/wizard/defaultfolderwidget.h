#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QCheckBox;

// One suggested backup folder of the wizard: a check box reading
// "<name> - <size>", the size counted on the thread pool meanwhile.
//
//   Calculating --count finished--> Counted
//   Calculating --row destroyed--> the count stops at its next folder
class defaultfolderwidget : public QWidget
{
    Q_OBJECT

public:
    struct CountResult
    {
        qint64 files = 0;
        qint64 bytes = 0;
    };

    defaultfolderwidget(const QString &name, const QString &path, QWidget *parent = nullptr);
    ~defaultfolderwidget() override;

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    bool isChecked() const;
    bool counted() const { return m_counted; }
    CountResult count() const { return m_count; }
    QCheckBox *checkBox() const { return m_checkbox; }

    // Breadth first, without links or hidden entries; stops early once
    // `cancelled` is set.
    static CountResult count_folder_tree(const QString &path, const std::atomic_bool &cancelled);

private:
    struct Link;
    class FolderCount;

    void on_count_finished(const CountResult &result);
    QString label_text() const;

    CountResult m_count;
    QString m_name;
    QString m_path;
    bool m_counted = false;
    std::shared_ptr<Link> m_link;
    QCheckBox *m_checkbox = nullptr;
};

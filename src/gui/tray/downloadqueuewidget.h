#pragma once

#include <QWidget>

class DownloadQueueModel;
class QTableView;

// The restore jobs of this run, each with its state or result, an abort and
// a clear button.
class DownloadQueueWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadQueueWidget(DownloadQueueModel *model, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }

private:
    void refreshLayout();

    DownloadQueueModel *m_model;
    QTableView *m_table;
};

#pragma once

#include <QWidget>

class QPushButton;
class QTableView;
class UploadErrorModel;

// The files that failed to upload, with a retry of them all.
class UploadErrorWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UploadErrorWidget(UploadErrorModel *model, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    QPushButton *retryButton() const { return m_retry; }

private:
    UploadErrorModel *m_model;
    QTableView *m_table;
    QPushButton *m_retry;
};

#pragma once

#include <QWidget>

class QLabel;
class QTableView;
class transformmodel;

// The sync-problem window: names the service cannot take and sync
// operations that failed, with the explanation of the chosen one.
class TransformWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TransformWidget(transformmodel *model, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    QLabel *details() const { return m_details; }
    // The problem whose explanation is shown; -1 when none.
    int shownId() const { return m_shownId; }
    void showDetails(int id);

signals:
    void linkActivated(QString url);

protected:
    void changeEvent(QEvent *event) override;

private:
    void placeButtons();
    void closeDetails(int id);

    transformmodel *m_model;
    QTableView *m_table;
    QLabel *m_details;
    int m_shownId = -1;
};

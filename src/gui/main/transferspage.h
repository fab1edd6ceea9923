/*
 * Pairs the two transfer tables with lines of totals, which change only when a progress slot is
 * called.
 */
#pragma once

#include "count.h"
#include "guimodels.h"

#include <QWidget>

class QAbstractItemModel;
class QLabel;
class QTableView;

// The running uploads and downloads with their totals.
class TransfersPage : public QWidget
{
    Q_OBJECT

public:
    TransfersPage(const GuiModels &models, QWidget *parent = nullptr);

    QTableView *uploads() const { return m_uploads; }
    QTableView *downloads() const { return m_downloads; }
    QLabel *uploadCounter() const { return m_uploadCounter; }
    QLabel *downloadCounter() const { return m_downloadCounter; }

signals:
    void showDownloadQueues();

public slots:
    // Takes effect with the next progress report; the totals already shown keep their unit until
    // then.
    void setUseBits(bool bits) { m_bits = bits; }
    void uploadProgress(Count completed, Count total, qlonglong bps);
    void downloadProgress(Count completed, Count total, qlonglong bps);

private:
    // Accepts a null model and then gives an empty table. The page is the table's parent and so
    // deletes it.
    QTableView *makeTable(QAbstractItemModel *model);

    QTableView *m_uploads;
    QTableView *m_downloads;
    QLabel *m_uploadCounter;
    QLabel *m_downloadCounter;
    bool m_bits = true;
};

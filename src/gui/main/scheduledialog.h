#pragma once

#include "scan/hscheduler.h"

#include <QDialog>

class QTableWidget;

// The backup schedule: the weekly periods in which backups run. With no
// period, folders are backed up whenever they change.
class ScheduleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ScheduleDialog(const QList<HScheduler::HSchedulerPeriod> &periods, QWidget *parent = nullptr);

    QList<HScheduler::HSchedulerPeriod> periods() const;
    QTableWidget *table() const { return m_table; }
    void addPeriod(const HScheduler::HSchedulerPeriod &period);

private:
    QTableWidget *m_table;
};

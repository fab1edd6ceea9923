/*
 * Edits a list of weekly periods as table rows, one period per row. The values live only in the
 * cell widgets: addPeriod() fills them from a period and periods() reads them back, so both must
 * agree on column order and widget types. The caller's list is not changed; it fetches the result
 * after acceptance.
 */
#include "scheduledialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Days run from 1 (Monday) to 7 (Sunday), and each is stored as its entry's data, so reading back
// does not depend on the translated name. A day outside the range is clamped: 9 becomes 7, which
// is index 6.
QComboBox *dayBox(int day)
{
    auto *box = new QComboBox;
    for (int d = 1; d <= 7; ++d)
        box->addItem(QLocale().dayName(d), d);
    box->setCurrentIndex(qBound(1, day, 7) - 1);
    return box;
}

QTimeEdit *timeBox(int hour, int minute)
{
    // Clamped because QTime is invalid outside these ranges: an hour of 24 becomes 23.
    auto *edit = new QTimeEdit(QTime(qBound(0, hour, 23), qBound(0, minute, 59)));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    return edit;
}

} // namespace

ScheduleDialog::ScheduleDialog(const QList<HScheduler::HSchedulerPeriod> &periods, QWidget *parent)
    : QDialog(parent)
    , m_table(new QTableWidget(0, 4, this))
{
    setObjectName(QStringLiteral("scheduleDialog"));
    setWindowTitle(tr("Backup schedule"));
    m_table->setHorizontalHeaderLabels({ tr("From day"), tr("From"), tr("To day"), tr("To") });
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (const HScheduler::HSchedulerPeriod &period : periods)
        addPeriod(period);

    auto *add = new QPushButton(tr("Add period"), this);
    auto *remove = new QPushButton(tr("Remove period"), this);
    connect(add, &QPushButton::clicked, this, [this] {
        // A new row starts as a night's window, Monday 22:00 to Tuesday 06:00, which shows that a
        // period may run past midnight.
        HScheduler::HSchedulerPeriod night;
        night.start = { 1, 22, 0 };
        night.end = { 2, 6, 0 };
        addPeriod(night);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = m_table->currentRow();
        // currentRow() is -1 when no row is current, and then nothing is removed.
        if (row >= 0)
            m_table->removeRow(row);
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    auto *row = new QHBoxLayout;
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(buttons);
    resize(520, 300);
}

void ScheduleDialog::addPeriod(const HScheduler::HSchedulerPeriod &period)
{
    const int row = m_table->rowCount();
    // The row must exist before widgets can be put into its cells. The table takes ownership of
    // them, so they are created without a parent and go when their row is removed.
    m_table->insertRow(row);
    m_table->setCellWidget(row, 0, dayBox(period.start.day));
    m_table->setCellWidget(row, 1, timeBox(period.start.hour, period.start.minute));
    m_table->setCellWidget(row, 2, dayBox(period.end.day));
    m_table->setCellWidget(row, 3, timeBox(period.end.hour, period.end.minute));
}

QList<HScheduler::HSchedulerPeriod> ScheduleDialog::periods() const
{
    QList<HScheduler::HSchedulerPeriod> result;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        HScheduler::HSchedulerPeriod period;
        // The casts are unchecked and hold only because addPeriod() is what fills rows: time edits
        // in columns 1 and 3, day boxes in 0 and 2.
        const QTime from = static_cast<QTimeEdit *>(m_table->cellWidget(row, 1))->time();
        const QTime to = static_cast<QTimeEdit *>(m_table->cellWidget(row, 3))->time();
        period.start = { static_cast<QComboBox *>(m_table->cellWidget(row, 0))->currentData().toInt(),
            from.hour(), from.minute() };
        period.end = { static_cast<QComboBox *>(m_table->cellWidget(row, 2))->currentData().toInt(),
            to.hour(), to.minute() };
        result.append(period);
    }
    return result;
}

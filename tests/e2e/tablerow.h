#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTest>

// The end-to-end tables run one row per CTest test ("function:row" on the
// command line). The row such a command line names, empty when it names none.
inline QString requestedRow(const QString &function)
{
    const QString prefix = function + QLatin1Char(':');
    const QStringList args = QCoreApplication::arguments();
    for (const QString &arg : args) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return QString();
}

// Qt Test passes a run whose row is not in the table: a row CTest names but
// the table lost would never run. Fails the run instead.
inline void failUnknownRow(const QString &function, const QStringList &rows)
{
    const QString row = requestedRow(function);
    if (!row.isEmpty() && !rows.contains(row))
        QFAIL(qPrintable(QStringLiteral("%1 has no row %2").arg(function, row)));
}

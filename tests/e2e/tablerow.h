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

// Run as a whole, a table's program leaves each row to the CTest test of its
// own, whose names CTest passes in HARVO_TABLE_ROWS (comma-separated). Each
// row then checks that it is one of them, so a row missing there fails
// rather than never running. True when the caller returns at once.
inline bool rowRunsApart(const QString &function)
{
    if (!requestedRow(function).isEmpty())
        return false;
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    if (!qEnvironmentVariableIsSet("HARVO_TABLE_ROWS")) {
        // Run by hand without a row: name one ("function:row").
        QTest::qSkip("each row runs as a test of its own", __FILE__, __LINE__);
        return true;
    }
    const QStringList listed = qEnvironmentVariable("HARVO_TABLE_ROWS").split(QLatin1Char(','));
    if (!listed.contains(tag)) {
        QTest::qFail(qPrintable(QStringLiteral("row %1 of %2 has no test of its own").arg(tag, function)),
            __FILE__, __LINE__);
    }
    return true;
}

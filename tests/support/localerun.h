#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Locale-dependent output is tested by running the same test program again
// in a child process with LC_ALL set (Qt reads the system locale once).
// The child sees the tag in HARVO_TST_LOCALE; tests read it with
// childLocaleTag() and skip the runner itself there.
namespace localerun {

// Empty in the parent run.
QString childLocaleTag();
// Runs this test program (optionally only the given test functions) with
// LC_ALL = lcAll; true when it exited with 0. The child's output lands in
// *output for the failure message.
bool runSelfInLocale(const QString &lcAll, const QString &tag, QByteArray *output,
    const QStringList &functions = QStringList());

} // namespace localerun

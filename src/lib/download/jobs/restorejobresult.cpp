/*
 * Turns the counts, reason and flags of an ended restore job into an outcome and the lines shown
 * for it. outcome() makes the decision, and text() and summary() both switch on it, so the two
 * agree on how a job ended. text() adds the names from besideText(), while summary() gives only
 * their number.
 */
#include "jobs/restorejobresult.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The struct is no QObject and has no tr() of its own, so the context is named here; translations
// are looked up under it.
QString tr(const char *text)
{
    return QCoreApplication::translate("RestoreJobResult", text);
}

QString files(const Count &count)
{
    return count.count == 1 ? tr("1 file") : tr("%1 files").arg(count.count);
}

} // namespace

// An abort wins over any failure. Otherwise 3 restored and 2 failed is PartlyFailed, 0 restored
// and 2 failed is Failed, and a reason alone also rules out Done.
RestoreJobResult::Outcome RestoreJobResult::outcome() const
{
    if (aborted)
        return Aborted;
    // A reason without failed files: the job was lost before its files ran.
    if (failed.count == 0 && reason.isEmpty())
        return Done;
    return restored.count == 0 ? Failed : PartlyFailed;
}

QString RestoreJobResult::besideText() const
{
    if (beside.isEmpty())
        return QString();
    QStringList names;
    for (const RestoredBeside &file : beside)
        names.append(QFileInfo(file.placed).fileName());
    // A long list would push the line out of the window.
    constexpr int Shown = 5;
    // Seven names show the first five and an ellipsis; the count in the sentence stays 7.
    QString list = QStringList(names.mid(0, Shown)).join(QStringLiteral(", "));
    if (names.size() > Shown)
        list += QStringLiteral(", …");
    return names.size() == 1 ? tr("restored as %1 beside the file of that name, which was kept").arg(list)
                             : tr("%1 restored beside files of their names, which were kept, as %2")
                                   .arg(files(Count(names.size(), 0)), list);
}

QString RestoreJobResult::text() const
{
    const QString where = QDir::toNativeSeparators(folder);
    const QString why = reason.isEmpty() ? tr("the download failed") : reason;
    const QString kept = besideText().isEmpty() ? QString() : QStringLiteral("; ") + besideText();
    switch (outcome()) {
    case Done:
        return tr("Restored %1 to %2").arg(files(restored), where) + kept;
    case PartlyFailed:
        // The texts go into one arg() call, so a "%1" inside a folder name or reason is not taken
        // for a placeholder by a later one.
        return tr("Restored %1 of %2 to %3; %4 failed: %5")
                   .arg(restored.count)
                   .arg(files(total), where, files(failed), why)
            + kept;
    case Failed:
        return tr("Could not restore %1 to %2: %3").arg(files(total - restored), where, why);
    case Aborted:
        return tr("Aborted: %1 of %2 restored to %3").arg(restored.count).arg(files(total), where);
    }
    // Each outcome returns above; without a default label, compilers can warn when a new one is
    // not handled.
    return QString();
}

QString RestoreJobResult::summary() const
{
    const QString why = reason.isEmpty() ? tr("the download failed") : reason;
    const QString kept = beside.isEmpty()
        ? QString()
        : tr(" (%1 beside a kept file of its name)").arg(files(Count(beside.size(), 0)));
    switch (outcome()) {
    case Done:
        return tr("Done: %1").arg(files(restored)) + kept;
    case PartlyFailed:
        return tr("Done: %1 of %2; %3 failed: %4").arg(restored.count).arg(files(total), files(failed), why)
            + kept;
    case Failed:
        return tr("Failed: %1").arg(why);
    case Aborted:
        return tr("Aborted: %1 of %2 restored").arg(restored.count).arg(files(total));
    }
    return QString();
}

// A new field must be added here too, or results that differ only in it compare equal.
bool RestoreJobResult::operator==(const RestoreJobResult &other) const
{
    return restored == other.restored && failed == other.failed && total == other.total
        && reason == other.reason && folder == other.folder && source == other.source
        && aborted == other.aborted && beside == other.beside;
}

void RestoreJobResult::registerMetaType()
{
    // The static initializer runs the registration once, however often this is called.
    static const bool done = [] {
        qRegisterMetaType<RestoreJobResult>("RestoreJobResult");
        return true;
    }();
    Q_UNUSED(done)
}

/*
 * Table-driven tests for the checks that decide from a path's text whether it may be synced.
 * Single-path checks come first: blacklist patterns, reserved device names and illegal characters,
 * then the combined check that joins their verdicts. RefusedNames is tested next; it finds which
 * part of a path below a sync root is refused and remembers folders it has judged. Several tests
 * therefore ask one instance repeatedly and compare its answers with those of a fresh instance,
 * since remembered folders must never change a verdict. The paths are plain strings, and no files
 * are created for them.
 */
#include "filters/hpathblacklist.h"
#include "filters/illegalpathcheck.h"
#include "filters/pathnames.h"
#include "filters/refusednames.h"

#include <QtTest>

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name with
// _data appended, so the two must be renamed together.
class tst_PathFilters : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void illegalReason();
    void refusedParts_data();
    void refusedParts();
    void refusedNameIsReportedOnce();
    void refusedPartsInOnePass_data();
    void refusedPartsInOnePass();
};

void tst_PathFilters::names_data()
{
    // QFETCH finds a column by this string, so it must equal the variable name in names(). The
    // values streamed into each row must follow the column order and types.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("blacklisted");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<bool>("illegalCharacter");

    QTest::newRow("plain") << "docs/report.txt" << false << false << false;
    QTest::newRow("tmp in capitals") << "docs/Report.TMP" << true << false << false;
    // Only the end of the name counts for this pattern: a.tmp.txt ends in .txt and passes, while
    // Report.TMP is caught whatever its case.
    QTest::newRow("tmp not last") << "docs/a.tmp.txt" << false << false << false;
    QTest::newRow("office lock") << "docs/~$budget.xlsx" << true << false << false;
    QTest::newRow("tilde extension") << "docs/notes.~1" << true << false << false;
    QTest::newRow("journal") << "docs/x-journal" << true << false << false;
    QTest::newRow("crdownload name") << "docs/.crdownload" << true << false << false;
    QTest::newRow("crdownload suffix") << "docs/x.crdownload" << true << false << false;
    QTest::newRow("partial") << "docs/movie.part" << true << false << false;
    QTest::newRow("marker") << "docs/.harvobox" << true << false << false;
    QTest::newRow("download temp") << "docs/a.txt.harvoboxdownload" << true << false << false;
    QTest::newRow("state file") << "/home/u/Sync/.harvoboxsyncstate" << true << false << false;
    QTest::newRow("thumbs in capitals") << "docs/Thumbs.db" << true << false << false;
    QTest::newRow("ds store") << "docs/.DS_Store" << true << false << false;
    QTest::newRow("git lock") << "dir/.git/index.lock" << true << false << false;
    QTest::newRow("git lock at root") << "/.git/index.lock" << true << false << false;
    // The pattern needs a slash before .git, so a relative path that starts with .git is not
    // matched, while /.git/index.lock is.
    QTest::newRow("git lock without slash") << ".git/index.lock" << false << false << false;
    QTest::newRow("git lock in capitals") << "dir/.GIT/Index.LOCK" << true << false << false;
    QTest::newRow("index.lock elsewhere") << "dir/git/index.lock" << false << false << false;
    QTest::newRow("icon with cr") << QString("docs/Icon\r") << true << false << false;
    QTest::newRow("icon without cr") << "docs/Icon" << false << false << false;
    QTest::newRow("trailing space") << "docs/a " << true << false << false;
    // A trailing space counts in a folder name too, not just in the last name.
    QTest::newRow("folder with trailing space") << "docs /a" << true << false << false;
    QTest::newRow("space inside a name") << "my docs/a b.txt" << false << false << false;
    QTest::newRow("desktop.ini") << "docs/Desktop.INI" << true << false << false;
    // desktop.ini is matched as an ending, so mydesktop.ini is caught as well. The .directory rows
    // below differ: there the whole name has to match.
    QTest::newRow("mydesktop.ini") << "docs/mydesktop.ini" << true << false << false;
    QTest::newRow("folder icon settings") << "docs/.directory" << true << false << false;
    QTest::newRow("a name ending in .directory") << "docs/my.directory" << false << false << false;
    // The name after the last slash is empty here, and an empty name must pass all the checks.
    QTest::newRow("trailing slash") << "docs/" << false << false << false;
    QTest::newRow("con") << "docs/CON" << false << true << false;
    QTest::newRow("con with extension") << "docs/con.txt" << false << true << false;
    QTest::newRow("lpt9") << "docs/Lpt9.log" << false << true << false;
    QTest::newRow("console") << "docs/console" << false << false << false;
    QTest::newRow("com10") << "docs/com10" << false << false << false;
    QTest::newRow("com0") << "docs/com0" << false << false << false;
    // hasReservedName looks at the last name only, so a device name used as a folder passes here.
    // RefusedNames judges folders as well and refuses the same shape of path at its con folder.
    QTest::newRow("con in a folder name") << "con/a.txt" << false << false << false;
    QTest::newRow("prn without a folder") << "PRN" << false << true << false;
    // The name is compared up to its first dot: aUx.tar.gz is judged as aUx, and case is ignored.
    QTest::newRow("aux with two extensions") << "docs/aUx.tar.gz" << false << true << false;
    QTest::newRow("nul followed by a dot only") << "docs/nul." << false << true << false;
    QTest::newRow("com alone") << "docs/com" << false << false << false;
    QTest::newRow("lpt with a letter") << "docs/lptx" << false << false << false;
    QTest::newRow("shorter than a device") << "docs/co" << false << false << false;
    QTest::newRow("device name not first") << "docs/acon" << false << false << false;
    QTest::newRow("device with a space") << "docs/con x" << false << false << false;
    QTest::newRow("accented device") << QString::fromUtf8("docs/cön") << false << false << false;
    // Unlike device names, illegal characters are searched for in the whole path, folders
    // included.
    QTest::newRow("pipe in a folder") << "a|b/c" << false << false << true;
    QTest::newRow("last character illegal") << "docs/a>" << false << false << true;
    // The colon of a drive letter counts too, so a full Windows path is illegal to this check.
    QTest::newRow("colon") << "C:/Sync/a" << false << false << true;
    QTest::newRow("question mark") << "docs/a?b" << false << false << true;
    QTest::newRow("backslash") << "docs\\a" << false << false << true;
    QTest::newRow("quote") << "docs/\"a\"" << false << false << true;
    QTest::newRow("cyrillic") << QString::fromUtf8("docs/файл.txt") << false << false << false;
}

void tst_PathFilters::names()
{
    QFETCH(QString, path);
    QFETCH(bool, blacklisted);
    QFETCH(bool, reserved);
    QFETCH(bool, illegalCharacter);
    const HSync::HPathBlackList blacklist;
    QCOMPARE(blacklist.isBlacklisted(path), blacklisted);
    // A walk asks with the name it listed: the same answer.
    QCOMPARE(blacklist.isBlacklistedEntry(path, path.section(QLatin1Char('/'), -1)), blacklisted);
    // The list is default constructed and nothing is added to it, so even a path caught by a
    // pattern, such as docs/Report.TMP, is not explicitly blacklisted.
    QVERIFY(!blacklist.isExplicitlyBlacklisted(path));
    QCOMPARE(hasReservedName(path), reserved);
    QCOMPARE(hasIllegalCharacter(path), illegalCharacter);
    const HSync::IllegalPathCheck check;
    // One failed check is enough: docs/CON gives false || true || false, so it is illegal.
    QCOMPARE(check.isIllegal(path), blacklisted || reserved || illegalCharacter);
}

void tst_PathFilters::illegalReason()
{
    const HSync::IllegalPathCheck check;
    QString reason = QStringLiteral("unchanged");
    QVERIFY(!check.isIllegal(QStringLiteral("docs/a.txt"), &reason));
    // The reason is written only on a refusal. A caller may reuse its string, but must look at the
    // return value before reading it.
    QCOMPARE(reason, QStringLiteral("unchanged"));
    QVERIFY(check.isIllegal(QStringLiteral("docs/aux"), &reason));
    QCOMPARE(reason, QStringLiteral("Illegal file/path name"));
    QVERIFY(check.isIllegal(QStringLiteral("docs/a|b"), nullptr));
}

void tst_PathFilters::refusedParts_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    // Holds the full path of the topmost refused part, or an empty string when nothing is refused.
    QTest::addColumn<QString>("refused");

    const QString r = QStringLiteral("/anna/Harvo/Sync");
    QTest::newRow("plain") << r << r + "/A/a1" << QString();
    QTest::newRow("tmp file") << r << r + "/H/x.tmp" << r + "/H/x.tmp";
    QTest::newRow("thumbs") << r << r + "/Thumbs.db" << r + "/Thumbs.db";
    QTest::newRow("office lock") << r << r + "/~$doc.docx" << r + "/~$doc.docx";
    QTest::newRow("tmp folder") << r << r + "/tmpdir.tmp" << r + "/tmpdir.tmp";
    QTest::newRow("inside a tmp folder") << r << r + "/tmpdir.tmp/inner.txt" << r + "/tmpdir.tmp";
    // The walk goes down from the root: a passes, Build.TMP is refused, and so b and c.txt below
    // it are not what gets reported.
    QTest::newRow("deep inside") << r << r + "/a/Build.TMP/b/c.txt" << r + "/a/Build.TMP";
    QTest::newRow("colon") << r << r + "/C/c2:x" << r + "/C/c2:x";
    QTest::newRow("inside a folder with a colon") << r << r + "/B:x/b1" << r + "/B:x";
    QTest::newRow("reserved file") << r << r + "/docs/Lpt9.log" << r + "/docs/Lpt9.log";
    QTest::newRow("inside a reserved folder") << r << r + "/con/a.txt" << r + "/con";
    // This pattern spans two names. The .git folder alone passes, so the refused part is the lock
    // file's whole path.
    QTest::newRow("git lock at the top") << r << r + "/.git/index.lock" << r + "/.git/index.lock";
    QTest::newRow("folder ending in a space") << r << r + "/docs /a" << r + "/docs ";
    QTest::newRow("desktop.ini in a folder") << r << r + "/a/desktop.ini" << r + "/a/desktop.ini";
    QTest::newRow("the root") << r << r << QString();
    QTest::newRow("the root with its slash") << r << r + "/" << QString();
    QTest::newRow("not below the root") << r << "/anna/Harvo/Other/x.tmp" << QString();
    // Sync2 begins with the same characters as the root Sync, so being below the root has to be
    // decided at a slash, not by a bare prefix.
    QTest::newRow("a sibling root") << r << "/anna/Harvo/Sync2/x.tmp" << QString();
    // Only what lies below the root is judged.
    QTest::newRow("root in a tmp folder") << "/home/u/old.tmp/Sync" << "/home/u/old.tmp/Sync/a.txt"
                                          << QString();
    QTest::newRow("root in a folder ending in a space")
        << "/home/u/odd /Sync" << "/home/u/odd /Sync/a.txt" << QString();
    QTest::newRow("root with a colon") << "/home/u/a:b" << "/home/u/a:b/c" << QString();
}

void tst_PathFilters::refusedParts()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, refused);
    const HSync::HPathBlackList blacklist;
    HSync::RefusedNames names(&blacklist, root);
    QCOMPARE(names.refusedPart(path), refused);
    QCOMPARE(names.refuses(path), !refused.isEmpty());
    // Asked again, now from what it remembers of the folders.
    QCOMPARE(names.refusedPart(path), refused);
    // True only when the refusal comes from a folder above the path: it holds for
    // tmpdir.tmp/inner.txt, but not for x.tmp, which is refused itself.
    QCOMPARE(names.insideRefusedFolder(path), !refused.isEmpty() && refused != path);
    // The last name alone: refused when the path is its own refused part
    // (a path pattern may also see a folder above it).
    if (refused == path && !refused.isEmpty())
        QVERIFY(names.refusesName(path));
    if (refused.isEmpty())
        QVERIFY(!names.refusesName(path));
    // A fresh one that meets the folder first gives the same verdict.
    HSync::RefusedNames fresh(&blacklist, root);
    // Drops the last name and asks about the parent, purely to fill the instance's memory; the
    // result is not needed. For the root row the parent lies outside the root, which must do no
    // harm either.
    fresh.refusedPart(path.section(QLatin1Char('/'), 0, -2));
    QCOMPARE(fresh.refusedPart(path), refused);
}

void tst_PathFilters::refusedNameIsReportedOnce()
{
    const QString path = QStringLiteral("/anna/Harvo/Sync/reported.tmp");
    // firstReport is called without an instance, so what it remembers outlives any single object.
    // This path must not be reported by another test in the same process, or the first check
    // fails.
    QVERIFY(HSync::RefusedNames::firstReport(path));
    QVERIFY(!HSync::RefusedNames::firstReport(path));
    QVERIFY(HSync::RefusedNames::firstReport(path + QStringLiteral("2")));
}

void tst_PathFilters::refusedPartsInOnePass_data()
{
    QTest::addColumn<QStringList>("paths");

    const QString r = QStringLiteral("/anna/Harvo/Sync/");
    QTest::newRow("back to a refused folder")
        << QStringList { r + "a.tmp/x", r + "a.tmp/y", r + "b/x", r + "a.tmp/z", r + "b/y" };
    // Con and con are refused, Cone and cone are not. A remembered verdict must not leak to a
    // folder that shares its first letters.
    QTest::newRow("folders differing in case")
        << QStringList { r + "Con/x", r + "Cone/x", r + "Con/y", r + "cone/y", r + "con/z" };
    QTest::newRow("a folder and a longer one")
        << QStringList { r + "ab/x", r + "ab:/x", r + "ab/y", r + "ab:/y", r + "ab" };
    // The last path is the refused folder itself, after paths inside it: the refused part stays
    // the same, but insideRefusedFolder has to turn false.
    QTest::newRow("deep, then its parent")
        << QStringList { r + "a/b.tmp/c/d", r + "a/b.tmp/c/e", r + "a/b.tmp/f", r + "a/g", r + "a/b.tmp" };
    // A path outside the root has no refused part, and asking about it must not disturb what is
    // remembered of x.tmp.
    QTest::newRow("outside the root between")
        << QStringList { r + "x.tmp/a", "/anna/Harvo/Other/x.tmp/a", r + "x.tmp/b", r + "y/a" };
}

void tst_PathFilters::refusedPartsInOnePass()
{
    QFETCH(QStringList, paths);
    const QString root = QStringLiteral("/anna/Harvo/Sync");
    const HSync::HPathBlackList blacklist;
    // One instance asked a pass's paths in turn answers each as a fresh one
    // asked that path alone.
    HSync::RefusedNames pass(&blacklist, root);
    for (const QString &path : qAsConst(paths)) {
        HSync::RefusedNames alone(&blacklist, root);
        QCOMPARE(pass.refusedPart(path), alone.refusedPart(path));
        // A second fresh instance is needed because the refusedPart call above has already given
        // the first one something to remember.
        HSync::RefusedNames inside(&blacklist, root);
        QCOMPARE(pass.insideRefusedFolder(path), inside.insideRefusedFolder(path));
    }
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file has to be included
// after it because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(tst_PathFilters)
#include "tst_pathfilters.moc"

// The test's hands inside the client. One JSON object per line in both
// directions over a loopback connection to the test's port:
//   {"id":n,"cmd":"state"}                 -> "window" (shown), "page" (title of the
//                                             chosen page), "rows" (names the restore
//                                             table shows), "details" (file details open),
//                                             "status" (the page's status line), "dialog"
//                                             (a folder dialog is open)
//   {"id":n,"cmd":"page","name":title}     clicks the page's entry in the page list
//   {"id":n,"cmd":"open","name":row}       double-clicks the restore table's row
//   {"id":n,"cmd":"download","row":i}      clicks Download of the details' i-th revision
//   {"id":n,"cmd":"choose","path":..}      types the folder into the open folder
//                                          dialog and presses its accept button
//   {"id":n,"cmd":"grab","path":..}        the main window as a PNG
//   {"id":n,"cmd":"tray","name":text}      triggers the tray menu's entry of that
//                                          text ("Pause", "Resume"); no window needed
//   {"id":n,"cmd":"status"}                -> the status page's lines by object name
//                                             ("statusState", "statusUpload", ...),
//                                             "colour" (of its state icon), "problems"
//                                             (the backup problem line, empty when hidden),
//                                             "tray" (the tray menu's first line)
//                                             and "pause", "pauseEnabled" (its pause button)
//   {"id":n,"cmd":"press","times":k}       clicks the status page's pause button k times in a
//                                          row, before the reply and without letting events
//                                          run between the clicks; -> "after": the button's
//                                          text and "enabled" after each click
//   {"id":n,"cmd":"update"}                clicks the shown update offer's install button;
//                                          no window needed
// The restore-jobs window (opened by the status page's "Restore jobs..." when it
// is not shown; the command answers false until it is):
//   {"id":n,"cmd":"jobs"}                  -> "jobs": one object a row, "cells" (the texts
//                                             of its columns), "abort", "clear" (enabled)
//   {"id":n,"cmd":"jgrab","path":..}       the restore-jobs window as a PNG
// "state" also gives "statusPage": the status page's first line.
// The restore wizard:
//   {"id":n,"cmd":"wizard"}                clicks the restore page's Restore... button
//   {"id":n,"cmd":"wstate"}                -> "open", "page" (object name of the page shown),
//                                             "summary", "info" (the selection line),
//                                             "finish" (Restore is enabled), "error"
//   {"id":n,"cmd":"tick","path":"a/b/c"}   ticks (or unticks) the row reached through these
//                                          names from the top, by keyboard; expands
//                                          what is not listed yet and answers false
//                                          until the row is there
//   {"id":n,"cmd":"deleted","on":bool}     sets "Include deleted files" by a click
//   {"id":n,"cmd":"browse"}                clicks Browse... (a folder dialog opens)
//   {"id":n,"cmd":"wbutton","name":b}      clicks next, commit, finish or cancel
//   {"id":n,"cmd":"wgrab","path":..}       the wizard as a PNG
// Clicks run after the reply: a click may open a modal dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWizard>

#include <functional>

namespace {

// Keeps no widget between commands: readCommands cuts the input into lines, run looks up what it
// needs afresh and either does the work at once or hands back a click to be made after the reply.
// A widget that is missing or hidden makes "ok" false for most commands, so the test can send the
// same command again until it is there.
class RestoreDriver : public QObject
{
    Q_OBJECT

public:
    explicit RestoreDriver(quint16 port)
    {
        // Connecting goes on in the event loop, so hooking up readyRead on the next line is still
        // in time for the first command.
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        connect(&m_socket, &QTcpSocket::readyRead, this, &RestoreDriver::readCommands);
    }

private:
    // Compact JSON escapes a line break inside a string, so the newline added here is the only one
    // in a reply and can end it. The flush hands the bytes to the system now, before a click
    // queued by readCommands can keep the client busy.
    void send(const QJsonObject &o)
    {
        m_socket.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }

    // Takes a null page, so callers can pass on the result of a lookup without testing it first.
    static QPushButton *pauseButton(QWidget *page)
    {
        return page ? page->findChild<QPushButton *>(QStringLiteral("pauseButton")) : nullptr;
    }

    // Finds hidden windows too; callers that need the window on screen test isVisible themselves.
    static QWidget *topLevel(const char *objectName)
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->objectName() == QLatin1String(objectName))
                return w;
        }
        return nullptr;
    }

    // Passes over dialogs that exist but are hidden, so one that was already closed is not taken
    // for the open one.
    static QFileDialog *folderDialog()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (auto *d = qobject_cast<QFileDialog *>(w)) {
                if (d->isVisible())
                    return d;
            }
        }
        return nullptr;
    }

    // Gives null for a panel that exists but is hidden, so callers can treat "closed" and "never
    // opened" alike.
    static QWidget *details(QWidget *window)
    {
        QWidget *d = window->findChild<QWidget *>(QStringLiteral("hcFileDetailDialog"));
        return d && d->isVisible() ? d : nullptr;
    }

    // One readyRead may bring half a line or several. Each whole line is handled and the rest
    // waits in m_buffer: after {"id":1} with its newline and then {"id, one command runs and four
    // bytes stay for the next call.
    void readCommands()
    {
        m_buffer += m_socket.readAll();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            // A line that is no JSON object gives an empty one; it runs as an unknown command and
            // is answered with "ok" false and no id.
            const QJsonObject cmd = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            QJsonObject reply { { QStringLiteral("id"), cmd.value(QLatin1String("id")) } };
            // Stays empty unless run leaves something to do after the reply.
            std::function<void()> click;
            reply.insert(QStringLiteral("ok"), run(cmd, &reply, &click));
            send(reply);
            // Qt does not emit readyRead again while a slot called by it is still running. A click
            // that opened a modal dialog from here would hold this slot open, and the later
            // commands meant for that dialog would go unread. From the timer, the click runs after
            // this slot has returned.
            if (click)
                QTimer::singleShot(0, this, click);
        }
    }

    // Compares the text of the first column exactly, case included. Of several rows with the same
    // name the first is taken; an invalid index means none matched.
    static QModelIndex rowNamed(QTableView *table, const QString &name)
    {
        QAbstractItemModel *model = table->model();
        if (!model)
            return QModelIndex();
        // Rows are counted below the table's root index, because that is the level the view shows;
        // counting from the model's top could list another one.
        for (int row = 0; row < model->rowCount(table->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, table->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        return QModelIndex();
    }

    // Returns the reply's "ok". Commands that need no main window come first, the others follow
    // the lookup of hcGui. A click left in *click runs even when the answer is false, which
    // runJobs relies on, so set it only where that is wanted.
    bool run(const QJsonObject &cmd, QJsonObject *reply, std::function<void()> *click)
    {
        const QString what = cmd.value(QLatin1String("cmd")).toString();
        const QString name = cmd.value(QLatin1String("name")).toString();
        if (what == QLatin1String("choose")) {
            QFileDialog *dialog = folderDialog();
            if (!dialog)
                return false;
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QPushButton *accept = nullptr;
            if (box) {
                // The button is chosen by its role, so its label does not matter.
                for (QAbstractButton *b : box->buttons()) {
                    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                        accept = qobject_cast<QPushButton *>(b);
                }
            }
            if (!edit || !accept)
                return false;
            // The text is set at once but the click comes later. The dialog may enable or disable
            // its accept button in answer to the new text, so the click looks at isEnabled when it
            // runs; "ok" true therefore does not prove that the folder was accepted.
            edit->setText(cmd.value(QLatin1String("path")).toString());
            QPointer<QPushButton> button(accept);
            *click = [button] {
                if (button && button->isEnabled())
                    QTest::mouseClick(button, Qt::LeftButton);
            };
            return true;
        }
        if (what == QLatin1String("tray")) {
            // Looks through the top-level menus in turn and takes the first enabled entry whose
            // text is exactly the name, so a shortcut mark in the text counts as well.
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *menu = qobject_cast<QMenu *>(w);
                if (!menu)
                    continue;
                for (QAction *action : menu->actions()) {
                    if (action->text() == name && action->isEnabled()) {
                        // The action is triggered directly because the menu need not be open, and
                        // a closed menu has no place to click.
                        QPointer<QAction> entry(action);
                        *click = [entry] {
                            if (entry)
                                entry->trigger();
                        };
                        return true;
                    }
                }
            }
            return false;
        }
        if (what == QLatin1String("update")) {
            QWidget *offer = topLevel("UpdateReadyDialog");
            // An offer that exists but is not on screen counts as no offer, so the test can repeat
            // the command until it appears.
            auto *install = offer && offer->isVisible()
                ? offer->findChild<QPushButton *>(QStringLiteral("updateButton"))
                : nullptr;
            if (!install)
                return false;
            QPointer<QPushButton> target(install);
            *click = [target] {
                if (target)
                    QTest::mouseClick(target, Qt::LeftButton);
            };
            return true;
        }
        // The first test catches each command that starts with w, and what goes to runWizard does
        // not come back here. A new main-window command with that first letter needs an exception
        // like the one for "wizard", whose button sits in the main window.
        if (what.startsWith(QLatin1Char('w')) || what == QLatin1String("tick")
            || what == QLatin1String("deleted") || what == QLatin1String("browse")) {
            if (what != QLatin1String("wizard"))
                return runWizard(what, cmd, reply, click);
        }
        // The window only has to exist, not to be shown: "state" reports a hidden one as "window"
        // false instead of failing.
        QWidget *window = topLevel("hcGui");
        if (!window)
            return false;
        if (what == QLatin1String("jobs") || what == QLatin1String("jgrab"))
            return runJobs(window, what, cmd, reply, click);
        if (what == QLatin1String("wizard")) {
            auto *button = window->findChild<QPushButton *>(QStringLiteral("restoreWizardButton"));
            // isVisible is also false when a parent is hidden, so this answers false while the
            // page holding the button is not the one shown.
            if (!button || !button->isVisible() || !button->isEnabled())
                return false;
            QPointer<QPushButton> target(button);
            *click = [target] {
                if (target)
                    QTest::mouseClick(target, Qt::LeftButton);
            };
            return true;
        }
        // Either may be null; the commands below test the one they use.
        auto *table = window->findChild<QTableView *>(QStringLiteral("restoreTable"));
        auto *pages = window->findChild<QListWidget *>(QStringLiteral("pageList"));
        if (what == QLatin1String("state")) {
            reply->insert(QStringLiteral("window"), window->isVisible());
            reply->insert(QStringLiteral("page"),
                pages && pages->currentItem() ? pages->currentItem()->text() : QString());
            QJsonArray rows;
            QJsonArray modified; // the "Modified last" column, row by row
            // Without a table or model both lists stay empty, so the answer looks the same as that
            // for an empty folder. Both are filled in one pass, so equal positions in "rows" and
            // "modified" belong to the same row.
            if (table && table->model()) {
                for (int row = 0; row < table->model()->rowCount(table->rootIndex()); ++row) {
                    rows.append(table->model()->index(row, 0, table->rootIndex()).data().toString());
                    modified.append(table->model()->index(row, 3, table->rootIndex()).data().toString());
                }
            }
            reply->insert(QStringLiteral("rows"), rows);
            reply->insert(QStringLiteral("modified"), modified);
            reply->insert(QStringLiteral("details"), details(window) != nullptr);
            auto *status = window->findChild<QLabel *>(QStringLiteral("statusLabel"));
            reply->insert(QStringLiteral("status"), status ? status->text() : QString());
            reply->insert(QStringLiteral("dialog"), folderDialog() != nullptr);
            auto *state = window->findChild<QLabel *>(QStringLiteral("statusState"));
            reply->insert(QStringLiteral("statusPage"), state ? state->text() : QString());
            return true;
        }
        // "ok" is the result of saving, so a path that cannot be written answers false.
        if (what == QLatin1String("grab"))
            return window->grab().save(cmd.value(QLatin1String("path")).toString(), "PNG");
        if (what == QLatin1String("status")) {
            auto *page = window->findChild<QWidget *>(QStringLiteral("statusPage"));
            if (!page)
                return false;
            // The object names serve as the keys of the reply, so a new label whose name starts
            // with "status" is reported without a change here.
            for (QLabel *label : page->findChildren<QLabel *>()) {
                if (label->objectName().startsWith(QLatin1String("status")))
                    reply->insert(label->objectName(), label->text());
            }
            // The colour is read from a property the client sets on the label, as a picture could
            // not be compared as text.
            if (auto *icon = page->findChild<QLabel *>(QStringLiteral("statusIcon")))
                reply->insert(QStringLiteral("colour"), icon->property("colour").toString());
            if (QPushButton *pause = pauseButton(page)) {
                reply->insert(QStringLiteral("pause"), pause->text());
                reply->insert(QStringLiteral("pauseEnabled"), pause->isEnabled());
            }
            auto *problems = page->findChild<QPushButton *>(QStringLiteral("backupProblems"));
            // isHidden asks about the button itself, while isVisible would also be false whenever
            // the page or window around it is not shown. The line is thus reported even when the
            // status page is not on screen.
            reply->insert(
                QStringLiteral("problems"), problems && !problems->isHidden() ? problems->text() : QString());
            // value(0) gives null for a menu without entries, which becomes an empty text; if
            // there is no tray menu at all, the key is left out.
            if (auto *menu = qobject_cast<QMenu *>(topLevel("trayMenu")))
                reply->insert(QStringLiteral("tray"),
                    menu->actions().value(0) ? menu->actions().value(0)->text() : QString());
            return true;
        }
        if (what == QLatin1String("press")) {
            QPushButton *pause = pauseButton(window->findChild<QWidget *>(QStringLiteral("statusPage")));
            if (!pause || !pause->isVisible())
                return false;
            QJsonArray after;
            // These clicks are made here and not through *click, because the reply has to tell
            // what each one did. Three times give three entries in "after"; without "times" there
            // is one click.
            for (int i = 0; i < cmd.value(QLatin1String("times")).toInt(1); ++i) {
                QTest::mouseClick(pause, Qt::LeftButton);
                after.append(QJsonObject { { QStringLiteral("text"), pause->text() },
                    { QStringLiteral("enabled"), pause->isEnabled() } });
            }
            reply->insert(QStringLiteral("after"), after);
            return true;
        }
        if (what == QLatin1String("page")) {
            if (!pages)
                return false;
            const QList<QListWidgetItem *> found = pages->findItems(name, Qt::MatchExactly);
            if (found.isEmpty())
                return false;
            // The place is worked out now and kept as a point, so the later click holds no pointer
            // to an item that may be gone by then. It is in the coordinates of the viewport, which
            // is the widget that receives an item view's mouse events.
            const QPoint at = pages->visualItemRect(found.first()).center();
            QPointer<QWidget> viewport(pages->viewport());
            *click = [viewport, at] {
                if (viewport)
                    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            };
            return true;
        }
        if (what == QLatin1String("open")) {
            if (!table || !table->isVisible())
                return false;
            const QModelIndex index = rowNamed(table, name);
            if (!index.isValid())
                return false;
            // Must come before visualRect: a row outside the visible part has its rectangle
            // outside the viewport, and the clicks would miss it.
            table->scrollTo(index);
            const QPoint at = table->visualRect(index).center();
            QPointer<QWidget> viewport(table->viewport());
            *click = [viewport, at] {
                // What the window system delivers for a double click.
                if (!viewport)
                    return;
                // The pointer is tested again before the later events, since the client's handling
                // of an earlier one may destroy the table.
                QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
                if (viewport)
                    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
                if (viewport)
                    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
            };
            return true;
        }
        if (what == QLatin1String("download")) {
            QWidget *panel = details(window);
            auto *revisions = panel ? panel->findChild<QTableView *>(QStringLiteral("tableView")) : nullptr;
            if (!revisions || !revisions->isVisible())
                return false;
            const int row = cmd.value(QLatin1String("row")).toInt();
            QPushButton *target = nullptr;
            // The buttons carry no row number. The table is asked which row lies under the middle
            // of the widget holding the button, whose geometry is in the coordinates indexAt
            // expects. Rows count from 0, so 0 or a missing "row" means the first revision.
            for (QPushButton *b : revisions->findChildren<QPushButton *>(QStringLiteral("downloadButton"))) {
                if (b->isVisible() && b->isEnabled()
                    && revisions->indexAt(b->parentWidget()->geometry().center()).row() == row)
                    target = b;
            }
            if (!target)
                return false;
            QPointer<QPushButton> button(target);
            *click = [button] {
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
            };
            return true;
        }
        return false;
    }

    // While the window is not shown, this leaves a click on the button that opens it and still
    // answers false. A test that repeats "jobs" thus gets false first and the rows once the window
    // is up.
    bool runJobs(QWidget *window, const QString &what, const QJsonObject &cmd, QJsonObject *reply,
        std::function<void()> *click)
    {
        QWidget *jobs = topLevel("DownloadQueueWidget");
        if (!jobs || !jobs->isVisible()) {
            for (QPushButton *b : window->findChildren<QPushButton *>()) {
                if (b->text() == QLatin1String("Restore jobs...")) {
                    // click() works without a place on screen, so the status page need not be the
                    // one shown.
                    QPointer<QPushButton> button(b);
                    *click = [button] {
                        if (button)
                            button->click();
                    };
                    break;
                }
            }
            return false;
        }
        if (what == QLatin1String("jgrab"))
            return jobs->grab().save(cmd.value(QLatin1String("path")).toString(), "PNG");
        auto *table = jobs->findChild<QTableView *>();
        QJsonArray rows;
        if (table && table->model()) {
            QAbstractItemModel *model = table->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                QJsonArray cells;
                for (int column = 0; column < model->columnCount(); ++column)
                    cells.append(model->index(row, column).data().toString());
                QJsonObject entry { { QStringLiteral("cells"), cells } };
                // Column 5 holds a widget with the row's buttons instead of text. A row without
                // that widget gets no "abort" or "clear" key; a button missing inside it is
                // reported as false.
                if (QWidget *buttons = table->indexWidget(model->index(row, 5))) {
                    // Each name is both the button's object name and its key in the reply.
                    for (const char *name : { "abort", "clear" }) {
                        auto *b = buttons->findChild<QPushButton *>(QLatin1String(name));
                        entry.insert(QLatin1String(name), b && b->isEnabled());
                    }
                }
                rows.append(entry);
            }
        }
        reply->insert(QStringLiteral("jobs"), rows);
        return true;
    }

    // A wizard that was closed but still exists counts as none, so the commands do not act on its
    // old pages.
    static QWizard *wizard()
    {
        auto *w = qobject_cast<QWizard *>(topLevel("downloadWizard"));
        return w && w->isVisible() ? w : nullptr;
    }

    // Tests the button again when the click runs, as it may have been deleted or disabled since
    // the reply. Callers still check it beforehand, so that "ok" tells whether there was something
    // to click.
    static std::function<void()> clickOf(QAbstractButton *button)
    {
        QPointer<QAbstractButton> target(button);
        return [target] {
            if (target && target->isEnabled())
                QTest::mouseClick(target, Qt::LeftButton);
        };
    }

    bool runWizard(
        const QString &what, const QJsonObject &cmd, QJsonObject *reply, std::function<void()> *click)
    {
        QWizard *w = wizard();
        // Comes before the test for a missing wizard: a closed wizard is a valid answer here,
        // "open" false with "ok" true, while the other commands fail without one.
        if (what == QLatin1String("wstate")) {
            reply->insert(QStringLiteral("open"), w != nullptr);
            if (!w)
                return true;
            reply->insert(
                QStringLiteral("page"), w->currentPage() ? w->currentPage()->objectName() : QString());
            // Searches the whole wizard and not just the current page, so a text may belong to a
            // page that is not shown; "page" tells which one is.
            for (const char *name : { "summaryLabel", "selectionInfo", "targetError" }) {
                auto *label = w->findChild<QLabel *>(QLatin1String(name));
                const QString key = QLatin1String(name) == QLatin1String("summaryLabel")
                    ? QStringLiteral("summary")
                    : QLatin1String(name) == QLatin1String("selectionInfo") ? QStringLiteral("info")
                                                                            : QStringLiteral("error");
                reply->insert(key, label ? label->text() : QString());
            }
            QAbstractButton *finish = w->button(QWizard::FinishButton);
            reply->insert(QStringLiteral("finish"), finish && finish->isVisible() && finish->isEnabled());
            return true;
        }
        if (!w)
            return false;
        if (what == QLatin1String("wgrab"))
            return w->grab().save(cmd.value(QLatin1String("path")).toString(), "PNG");
        if (what == QLatin1String("wbutton")) {
            const QString name = cmd.value(QLatin1String("name")).toString();
            // Any name other than next, commit and finish, a missing one included, means the
            // cancel button.
            const QWizard::WizardButton which = name == QLatin1String("next") ? QWizard::NextButton
                : name == QLatin1String("commit")                             ? QWizard::CommitButton
                : name == QLatin1String("finish")                             ? QWizard::FinishButton
                                                                              : QWizard::CancelButton;
            QAbstractButton *button = w->button(which);
            if (!button || !button->isVisible() || !button->isEnabled())
                return false;
            *click = clickOf(button);
            return true;
        }
        if (what == QLatin1String("browse")) {
            auto *button = w->findChild<QPushButton *>(QStringLiteral("browseButton"));
            if (!button || !button->isVisible())
                return false;
            *click = clickOf(button);
            return true;
        }
        if (what == QLatin1String("deleted")) {
            auto *box = w->findChild<QCheckBox *>(QStringLiteral("includeDeletedBox"));
            if (!box || !box->isVisible())
                return false;
            // Clicks only when the box differs from the wanted state, so repeating the command
            // changes nothing. A missing "on" counts as false.
            if (box->isChecked() != cmd.value(QLatin1String("on")).toBool()) {
                // On the box itself: the widget may be wider than what takes a click.
                QStyleOptionButton option;
                // Gives the style the box's size, state and direction, from which it works out
                // where the indicator is drawn.
                option.initFrom(box);
                const QPoint at
                    = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
                QPointer<QCheckBox> target(box);
                *click = [target, at] {
                    if (target)
                        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
                };
            }
            return true;
        }
        if (what == QLatin1String("tick")) {
            auto *tree = w->findChild<QTreeView *>(QStringLiteral("selectionTree"));
            if (!tree || !tree->isVisible() || !tree->model())
                return false;
            QAbstractItemModel *model = tree->model();
            QModelIndex at;
            // The slash always separates, so a row with a slash in its name cannot be reached.
            const QStringList names = cmd.value(QLatin1String("path")).toString().split(QLatin1Char('/'));
            for (const QString &name : names) {
                // Opens one level a call and leaves the client time to list it. For a/b/c with
                // nothing expanded, the first call expands a, the second b, and the third reaches
                // c, provided the rows are listed by then.
                if (at.isValid() && !tree->isExpanded(at)) {
                    tree->expand(at);
                    return false;
                }
                QModelIndex found;
                for (int row = 0; row < model->rowCount(at); ++row) {
                    // The search does not stop at a match, so the last of several rows with the
                    // same name is taken.
                    if (model->index(row, 0, at).data().toString() == name)
                        found = model->index(row, 0, at);
                }
                if (!found.isValid())
                    return false;
                at = found;
            }
            if (!(model->flags(at) & Qt::ItemIsUserCheckable))
                return false;
            tree->scrollTo(at);
            // The space key acts on the current row, so the row is made current before the key is
            // sent. The key toggles, so unlike "deleted" a second "tick" on the same path undoes
            // the first.
            tree->setCurrentIndex(at);
            QPointer<QTreeView> view(tree);
            *click = [view] {
                if (view)
                    QTest::keyClick(view, Qt::Key_Space);
            };
            return true;
        }
        return false;
    }

    QTcpSocket m_socket;
    // Bytes received after the last newline, the start of a command still to be completed.
    QByteArray m_buffer;
};

} // namespace

// Qt's way into the client: a generic plugin is loaded while the application starts, and the
// driver it creates then works from the client's own event loop.
class RestoreDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "restoredriver.json")

public:
    QObject *create(const QString &key, const QString &parameters) override
    {
        // Only the client is driven; the programs it starts inherit the variable.
        if (key.compare(QLatin1String("harvorestoredriver"), Qt::CaseInsensitive) != 0
            || QFileInfo(QCoreApplication::applicationFilePath()).fileName() != QLatin1String("HarvoClient"))
            return nullptr;
        // Takes what follows the first equals sign: "port=4711" gives 4711, and the word before
        // the sign is not checked. Text without a number gives 0, and then no driver is made.
        const quint16 port = quint16(parameters.section(QLatin1Char('='), 1).toUInt());
        return port ? new RestoreDriver(port) : nullptr;
    }
};

#include "restoredriver.moc"

// The window manager's About box, update prompts and questions of the backup engine.
#include "windowmanager.h"

#include "aboutdialog.h"
#include "logger.h"
#include "newnamedialog.h"
#include "updaterequiredbox.h"
#include "whitelabel.h"

#include <QCoreApplication>

namespace {

const hlog::Logger &log()
{
    // Bound on the first call, so the logger is looked up once.
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("GUI"));
    return logger;
}

} // namespace

AboutDialog *WindowManager::aboutDialog() const
{
    return m_about;
}

UpdateRequiredBox *WindowManager::updateRequiredBox() const
{
    return m_updateRequired;
}

QList<NewNameDialog *> WindowManager::newNamePrompts() const
{
    QList<NewNameDialog *> open;
    for (const QPointer<NewNameDialog> &prompt : m_newNames) {
        // A prompt deleted by other means than its finished signal leaves a null entry, which is
        // left out.
        if (prompt)
            open << prompt.data();
    }
    return open;
}

void WindowManager::showAbout(ClientVersion available, std::function<void()> update)
{
    // Kept so that a later updateAvailable can pass the same callback to the open box.
    m_aboutUpdate = std::move(update);
    // An unset version keeps the one reported before: after updateAvailable with 2.0, the box
    // still offers 2.0.
    if (available.isSet())
        m_available = available;
    if (!m_about) {
        m_about = new AboutDialog(WhiteLabel::instance()->productName(),
            ClientVersion::parse(QCoreApplication::applicationVersion()));
        // Closing deletes the box and clears m_about, so the next call builds a new one.
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->setAvailable(m_available, m_aboutUpdate);
    raise(m_about);
}

void WindowManager::updateAvailable(ClientVersion version)
{
    m_available = version;
    // An open About box offers it at once.
    if (m_about)
        m_about->setAvailable(m_available, m_aboutUpdate);
}

void WindowManager::setUpdateRequired(QString text, QString informativeText)
{
    m_updateRequiredText = text;
    m_updateRequiredInfo = informativeText;
    showUpdateRequired();
}

void WindowManager::showUpdateRequired()
{
    // Empty text means no update is demanded, which lets showMainWindow call this each time.
    if (m_updateRequiredText.isEmpty())
        return;
    if (!m_updateRequired) {
        m_updateRequired = new UpdateRequiredBox;
        connect(
            m_updateRequired, &UpdateRequiredBox::updateClicked, this, &WindowManager::update_button_clicked);
        connect(m_updateRequired, &UpdateRequiredBox::quitClicked, this, &WindowManager::userRequestedClose);
    }
    // Set on every call, since an open box may still show older texts.
    m_updateRequired->setTexts(m_updateRequiredText, m_updateRequiredInfo);
    raise(m_updateRequired);
}

void WindowManager::mountpoint_new_name(
    QString path, QString defaultname, QString reason, std::function<void(QString, QString)> fn)
{
    auto *prompt = new NewNameDialog(path, defaultname, reason);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    m_newNames << prompt;
    connect(prompt, &QDialog::finished, this, [this, prompt, fn](int result) {
        // Taken off the list before fn runs, so newNamePrompts no longer reports it. Closing the
        // prompt by any way but accepting ends here too, with nothing added.
        m_newNames.removeAll(prompt);
        if (result != QDialog::Accepted) {
            log().info(QStringLiteral("Not adding %1: no other name chosen").arg(prompt->path()));
            return;
        }
        log().info(QStringLiteral("Adding %1 as %2").arg(prompt->path(), prompt->name()));
        if (fn)
            fn(prompt->path(), prompt->name());
    });
    raise(prompt);
}

void WindowManager::stopUpdateWindows()
{
    QList<QWidget *> windows { m_about, m_updateRequired };
    // Hiding or deleting a QDialog does not emit finished, so open questions end here without
    // their fn being called.
    for (const QPointer<NewNameDialog> &prompt : m_newNames)
        windows << prompt.data();
    m_newNames.clear();
    for (QWidget *window : windows) {
        if (!window)
            continue;
        window->hide();
        delete window;
    }
}

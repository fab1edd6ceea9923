/*
 * Asks for a replacement for a refused folder name and lets only a usable one be confirmed. Each
 * change of the text runs check(), which enables or disables the confirming button. After
 * acceptance the caller reads the result from name().
 */
#include "newnamedialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NewNameDialog::NewNameDialog(
    const QString &path, const QString &refusedName, const QString &reason, QWidget *parent)
    : QDialog(parent)
    , m_path(path)
    , m_refused(refusedName)
    , m_reason(new QLabel(this))
    , m_edit(new QLineEdit(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Choose another name"));
    setWindowIcon(QApplication::windowIcon());
    m_reason->setObjectName(QStringLiteral("reasonLabel"));
    m_reason->setWordWrap(true);
    m_reason->setMinimumWidth(360);
    m_reason->setText(reason);
    auto *question = new QLabel(tr("Which name should the backup of %1 have?").arg(path), this);
    question->setWordWrap(true);
    question->setMinimumWidth(360);
    m_edit->setObjectName(QStringLiteral("nameEdit"));
    m_edit->setText(refusedName);
    // With the refused name selected, the first key typed replaces it, while the cursor keys allow
    // a small change to it.
    m_edit->selectAll();
    addButton()->setText(tr("Add folder"));
    addButton()->setObjectName(QStringLiteral("addButton"));
    cancelButton()->setObjectName(QStringLiteral("cancelButton"));

    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(m_reason);
    layout->addWidget(question);
    layout->addWidget(m_edit);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, &NewNameDialog::check);
    // The text was set before textChanged was connected, so the first check is made by hand. The
    // field holds the refused name, so the button starts disabled.
    check();
    adjustSize();
}

// check() judges this same trimmed text, so what is returned is what was tested.
QString NewNameDialog::name() const
{
    return m_edit->text().trimmed();
}

QPushButton *NewNameDialog::addButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

QPushButton *NewNameDialog::cancelButton() const
{
    return m_buttons->button(QDialogButtonBox::Cancel);
}

void NewNameDialog::check()
{
    const QString wanted = name();
    // Case does not make a name different: if "Photos" was refused, "photos" and " PHOTOS " are
    // too, but "Photos 2" passes.
    const bool usable = !wanted.isEmpty() && !wanted.contains(QLatin1Char('/'))
        && !wanted.contains(QLatin1Char('\\')) && wanted.compare(m_refused, Qt::CaseInsensitive) != 0;
    addButton()->setEnabled(usable);
}

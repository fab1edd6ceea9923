#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for another name for a backup folder whose name is taken. The name
// that was refused, an empty one or one with a path separator cannot be
// confirmed; the service would refuse the last two.
class NewNameDialog : public QDialog
{
    Q_OBJECT

public:
    NewNameDialog(
        const QString &path, const QString &refusedName, const QString &reason, QWidget *parent = nullptr);

    QString path() const { return m_path; }
    QString name() const;

    QLineEdit *nameEdit() const { return m_edit; }
    QPushButton *addButton() const;
    QPushButton *cancelButton() const;
    QLabel *reasonLabel() const { return m_reason; }

private:
    void check();

    QString m_path;
    QString m_refused;
    QLabel *m_reason;
    QLineEdit *m_edit;
    QDialogButtonBox *m_buttons;
};

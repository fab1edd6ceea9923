#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

class QTranslator;
class SetupDialog;

namespace entryway {

class rpc;

// Turns each message of the main program into a call on the wizard, and
// each request of the wizard into a message. An app_config message makes a
// fresh wizard (and loads its language); the others need one.
class linkdispatcher : public QObject
{
    Q_OBJECT

public:
    explicit linkdispatcher(rpc *link);
    ~linkdispatcher() override;

    void handle_message(qint64 type, const QByteArray &payload);
    SetupDialog *wizard() const { return m_wizard.get(); }

signals:
    void wizard_created(SetupDialog *wizard);

private:
    void create_wizard(const QByteArray &payload);

    rpc *m_link;
    std::unique_ptr<QTranslator> m_translator;
    std::shared_ptr<SetupDialog> m_wizard;
};

} // namespace entryway

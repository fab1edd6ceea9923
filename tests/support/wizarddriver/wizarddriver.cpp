// The test's hands inside the sign-in program. One JSON object per line in
// both directions over a loopback connection to the test's port:
//   {"id":n,"cmd":"page"}                       -> {"id":n,"ok":true,"page":i,"title":..,"visible":..}
//   {"id":n,"cmd":"click","name":objectName}     a visible, enabled button
//   {"id":n,"cmd":"settext","name":..,"text":..} a line edit
//   {"id":n,"cmd":"text","name":..}              -> "text" of a label, button or line edit
//   {"id":n,"cmd":"check","name":..,"value":b}   a check box
//   {"id":n,"cmd":"visible","name":..}           -> "visible"
//   {"id":n,"cmd":"grab","path":..}              the wizard as a PNG
//   {"id":n,"cmd":"close"} / {"cmd":"abort"}     close the window / crash
// and unasked {"event":"open","url":..} for each address handed to the
// system browser (none is opened).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QUrl>

#include <cstdlib>

namespace {

// Lives inside the sign-in program and works from its event loop: readCommands() cuts the stream
// into lines, run() acts on the widgets and fills in the reply, send() writes it back. openUrl()
// uses the same send(), so an event may arrive between a command and its reply.
class WizardDriver : public QObject
{
    Q_OBJECT

public:
    explicit WizardDriver(quint16 port)
    {
        // connectToHost() only starts the connection, so readyRead can still be connected on the
        // next line without losing data.
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        connect(&m_socket, &QTcpSocket::readyRead, this, &WizardDriver::readCommands);
        // Qt calls the handler by its name, so openUrl must stay a slot with this exact name and a
        // QUrl argument. Schemes other than these three still go to the system.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }

public slots:
    void openUrl(const QUrl &url)
    {
        // FullyEncoded keeps percent escapes, so the test sees the address in its encoded form.
        send({ { QStringLiteral("event"), QStringLiteral("open") },
            { QStringLiteral("url"), url.toString(QUrl::FullyEncoded) } });
    }

private:
    void send(const QJsonObject &o)
    {
        // Compact JSON holds no raw line break, since one inside a string is written as an escape.
        // That makes the newline a sure end mark for the reader.
        m_socket.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }

    // Searched afresh for each command, so the dialog may appear late or be replaced. Null when
    // there is none; with several of that name the last one found counts.
    static QWidget *wizard()
    {
        QWidget *found = nullptr;
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->objectName() == QLatin1String("SetupDialog"))
                found = w;
        }
        return found;
    }

    void readCommands()
    {
        // TCP keeps no message borders: one read may bring half a line or several. With {"id":1},
        // a newline and {"id in the buffer, end is 8: eight bytes are parsed, nine removed, and
        // {"id waits for the next read.
        m_buffer += m_socket.readAll();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            // A line that is not a JSON object gives an empty one, which matches no command and is
            // answered with ok false.
            const QJsonObject cmd = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            QJsonObject reply { { QStringLiteral("id"), cmd.value(QLatin1String("id")) } };
            // run() adds its own values to the reply before ok is inserted, because arguments are
            // evaluated before the call.
            reply.insert(QStringLiteral("ok"), run(cmd, &reply));
            send(reply);
        }
    }

    bool run(const QJsonObject &cmd, QJsonObject *reply)
    {
        const QString what = cmd.value(QLatin1String("cmd")).toString();
        // Handled before the wizard is looked up, so it works without a dialog. No reply follows;
        // the test sees the connection drop.
        if (what == QLatin1String("abort"))
            abort();
        QWidget *w = wizard();
        if (!w)
            return false;
        const QString name = cmd.value(QLatin1String("name")).toString();
        // No name means the wizard itself. An unknown name gives null, which fails only after the
        // commands for the whole window have had their turn.
        QWidget *target = name.isEmpty() ? w : w->findChild<QWidget *>(name);
        if (what == QLatin1String("page")) {
            auto *stack = w->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
            reply->insert(QStringLiteral("page"), stack ? stack->currentIndex() : -1);
            reply->insert(QStringLiteral("title"), w->windowTitle());
            reply->insert(QStringLiteral("visible"), w->isVisible());
            return true;
        }
        // close() is false when the window refuses to close, yet ok is true either way: it says
        // the request was made, not that the window is gone.
        if (what == QLatin1String("close"))
            return w->close() || true;
        if (what == QLatin1String("grab"))
            return w->grab().save(cmd.value(QLatin1String("path")).toString(), "PNG");
        if (!target)
            return false;
        if (what == QLatin1String("visible")) {
            // isVisible() is also false when a parent is hidden, as for a button on a stack page
            // that is not current.
            reply->insert(QStringLiteral("visible"), target->isVisible());
            return true;
        }
        if (what == QLatin1String("text")) {
            if (auto *l = qobject_cast<QLabel *>(target))
                reply->insert(QStringLiteral("text"), l->text());
            else if (auto *b = qobject_cast<QAbstractButton *>(target))
                reply->insert(QStringLiteral("text"), b->text());
            else if (auto *e = qobject_cast<QLineEdit *>(target))
                reply->insert(QStringLiteral("text"), e->text());
            else
                return false;
            return true;
        }
        if (what == QLatin1String("click")) {
            auto *b = qobject_cast<QAbstractButton *>(target);
            // What a user can press: shown and enabled.
            if (!b || !b->isVisible() || !b->isEnabled())
                return false;
            // Slots on the button run inside click(), so the reply leaves only after they return.
            b->click();
            return true;
        }
        if (what == QLatin1String("settext")) {
            auto *e = qobject_cast<QLineEdit *>(target);
            if (!e || !e->isVisible())
                return false;
            // setText() emits textChanged but not textEdited, so slots on the latter do not run.
            e->setText(cmd.value(QLatin1String("text")).toString());
            return true;
        }
        if (what == QLatin1String("check")) {
            auto *c = qobject_cast<QCheckBox *>(target);
            if (!c || !c->isVisible())
                return false;
            // A missing value reads as false and clears the box. setChecked() emits toggled on a
            // change, but not clicked.
            c->setChecked(cmd.value(QLatin1String("value")).toBool());
            return true;
        }
        return false;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

} // namespace

class WizardDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "wizarddriver.json")

public:
    // Qt calls this for an entry of QT_QPA_GENERIC_PLUGINS, with the part before the colon as key
    // and the rest as parameters. Null means no driver is started.
    QObject *create(const QString &key, const QString &parameters) override
    {
        // Other programs of the test inherit the variable: only the wizard is driven.
        if (key.compare(QLatin1String("harvowizarddriver"), Qt::CaseInsensitive) != 0
            || QFileInfo(QCoreApplication::applicationFilePath()).fileName() != QLatin1String("entryway"))
            return nullptr;
        // From "port=5000" the section after the equals sign is "5000". Missing or unreadable text
        // gives 0, and then no driver is made.
        const quint16 port = quint16(parameters.section(QLatin1Char('='), 1).toUInt());
        return port ? new WizardDriver(port) : nullptr;
    }
};

#include "wizarddriver.moc"

/*
 * Creates the application object before the shell, whose run() uses it and supplies the exit code.
 */
#include "hexccoreapplication.h"
#include "serviceshell.h"

int main(int argc, char **argv)
{
    HExcCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("HarvoVSS"));
    app.setApplicationVersion(QStringLiteral(HARVO_VERSION));
    ServiceShell shell;
    return shell.run(app.arguments());
}

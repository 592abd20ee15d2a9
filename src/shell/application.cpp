/*
 * Wraps Qt's event delivery so that an exception leaving an event handler is logged and shown
 * instead of ending the program. notify() catches it and reportError() writes it to the log and
 * opens the error dialog.
 */
#include "application.h"

#include "dialogs.h"
#include "errorLog.h"
#include "folders.h"

#include <QWidget>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

namespace {
QString className(const std::exception &e)
{
    int status = 0;
    // On success the demangled name sits in a malloc'ed buffer that must be freed here; otherwise
    // the raw typeid name is used.
    char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return out;
}
} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        // Exceptions must not travel on through Qt's event loop, so they stop here and the event
        // counts as not handled.
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()), className(e), receiver);
    } catch (...) {
        reportError(QStringLiteral("Unbekannter Fehler"), QStringLiteral("unknown"), receiver);
    }
    return false;
}

void Application::reportError(const QString &message, const QString &errorClass,
                              const QObject *sender)
{
    QString senderName;
    if (sender)
        senderName = sender->objectName().isEmpty()
                         ? QString::fromLatin1(sender->metaObject()->className())
                         : sender->objectName();
    // Logged before the dialog opens, so the entry exists while the user still reads the message.
    ErrorLog::append(folders().logFile(), message, errorClass, senderName);
    Dialogs::error(QApplication::activeWindow(), ErrorLog::userText(message));
}

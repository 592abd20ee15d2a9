#include "application.h"

#include "dialogs.h"
#include "errorLog.h"
#include "folders.h"
#include "localizer.h"

#include <QWidget>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

QString Application::errorClass(const std::exception &e)
{
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return out;
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Corvina pro"));
    setOrganizationName(QStringLiteral("hvd"));
    // No display name: the window system would append it to every title ("… — Corvina pro"),
    // and the titles are the program's own texts.
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()), errorClass(e), receiver);
    } catch (...) {
        reportError(translate("messageUnknownError", "Unbekannter Fehler"),
                    QStringLiteral("unknown"), receiver);
    }
    return false;
}

namespace {
std::function<bool(const QString &)> &quietErrors()
{
    static std::function<bool(const QString &)> quiet;
    return quiet;
}
} // namespace

void Application::setQuietErrors(std::function<bool(const QString &errorClass)> quiet)
{
    quietErrors() = std::move(quiet);
}

void Application::reportError(const QString &message, const QString &errorClass,
                              const QObject *sender)
{
    // A driver that fails without a word must not produce an empty message and a blank log line.
    const QString text = message.trimmed().isEmpty()
                             ? translate("messageUnknownError", "Unbekannter Fehler")
                             : message;
    QString senderName;
    if (sender)
        senderName = sender->objectName().isEmpty()
                         ? QString::fromLatin1(sender->metaObject()->className())
                         : sender->objectName();
    ErrorLog::append(folders().logFile(), text, errorClass, senderName);
    if (quietErrors() && quietErrors()(errorClass))
        return;
    Dialogs::error(QApplication::activeWindow(), ErrorLog::userText(text));
}

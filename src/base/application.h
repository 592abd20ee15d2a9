#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The application object; its notify() is the central handler for errors that no operation
// handles: the text goes to a message box and one line to log.txt, and the program goes on.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    // Shows and logs an error that reached the event loop.
    static void reportError(const QString &message, const QString &errorClass,
                            const QObject *sender);
    // The class of an error as the log names it ("DbError", "SettingsCipher::InvalidData").
    static QString errorClass(const std::exception &e);
    // Errors the program tells in another way while `quiet` holds for their class (a server that
    // cannot be reached is named in the status bar): each is logged, but shows no message box.
    static void setQuietErrors(std::function<bool(const QString &errorClass)> quiet);
};

// Runs a handler's body and sends any error it raises to the central handler. Slots use this so
// that no exception has to travel through Qt's own frames.
template <typename F> void guarded(const QObject *sender, F &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        Application::reportError(QString::fromUtf8(e.what()), Application::errorClass(e), sender);
    }
}

// Connects a signal to a handler body that runs guarded: the one way actions and dialog signals
// reach commands, so that every error is shown and logged with its real class.
template <typename Sender, typename Signal, typename F>
QMetaObject::Connection guardedConnect(Sender *sender, Signal signal, const QObject *context,
                                       F body)
{
    return QObject::connect(sender, signal, context, [context, body] { guarded(context, body); });
}

#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ContactForm;
class Settings;
class QWidget;

// The buttons beside phone, mobile, e-mail, web and the ten definable fields: what each does with
// its field's value, by the action table of section fields.
class ContactActions : public QObject
{
    Q_OBJECT
public:
    // The definable fields' actions (action.definablyN) and the phone actions.
    enum Action { Text = 0, Mail, Internet, Sms, Handler1, Handler2 };
    enum PhoneAction { PhoneSms = 0, PhoneHandler1, PhoneHandler2 };

    // Enables and connects the form's field buttons; parent is the window of the messages.
    ContactActions(ContactForm *form, Settings *settings, QWidget *parent);

    // Opens the program's single-mail window for an address (set by the program; without it the
    // desktop's mail program is used).
    void setMailHandler(std::function<void(const QString &)> handler)
    {
        m_mailHandler = std::move(handler);
    }

    // The action of definable field inField (1..10) for inValue.
    void doAction(int inField, const QString &inValue);
    // The e-mail button: also acts on an empty field.
    void mailTo(const QString &address);
    // The phone and mobile buttons by their action value.
    void phoneAction(int action, const QString &number);
    // The web button.
    void openWeb(const QString &address);
    // Starts handler 1 or 2 with its parameter template; an empty handler does nothing.
    void startHandler(int handler, const QString &value);

private:
    void fieldButton(const QString &column);
    ContactForm *m_form;
    Settings *m_settings;
    QWidget *m_parent;
    std::function<void(const QString &)> m_mailHandler;
};

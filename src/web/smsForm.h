#pragma once

#include "formPost.h"
#include "smsGateway.h"

#include <QDialog>
#include <memory>

class ContactList;
class Settings;
namespace Ui {
class Tsms;
}

// "SMS versenden": the receivers of the current selection, the text, and one post to the SMS
// gateway; the gateway's answer decides the message. The dialog stays open after a submit.
class Tsms : public QDialog
{
    Q_OBJECT
public:
    Tsms(Settings *settings, QWidget *parent = nullptr);
    ~Tsms() override;

    // Empties the receivers, sets the dispatch time to now plus 2 hours and lists the receivers
    // (every one checked).
    void setReceivers(const QList<SmsGateway::Receiver> &receivers);
    // The opening from the serial-document command: the selection's receivers, shown modally.
    void execFor(ContactList &list);

    void CheckBoxSendImmideatlyClick();
    // "Einreichen": posts the checked receivers' numbers and the text. While the post runs the
    // button is disabled and another submit does nothing: each one may cost a message.
    void Button1Click();
    void HttpClientRequestDone(const FormPost::Outcome &outcome);

    FormPost::Client *client() const { return m_client; }
    // The numbers of the checked receivers, in list order.
    QStringList checkedNumbers() const;

Q_SIGNALS:
    // The answer was handled (its message shown, if any).
    void requestDone();

private:
    void updateCounter();

    std::unique_ptr<Ui::Tsms> ui;
    Settings *m_settings;
    FormPost::Client *m_client;
    bool m_sending = false;
};

/*
 * Connects the form's field buttons to what they do with the field's text. A click runs
 * fieldButton(), which reads the text from the form at that moment and picks the action by column;
 * the phone, mobile and definable fields also look up their action number in the settings. The
 * paths end in mailTo(), openWeb(), startHandler() or a message. Because text and settings are
 * read per click, changes take effect without connecting again. The form and the settings are held
 * as plain pointers and must outlive this object's use of them.
 */
#include "contactActions.h"

#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "contactFields.h"
#include "contactForm.h"
#include "platform/desktop.h"

#include <QAction>
#include <QDir>
#include <QUrl>

ContactActions::ContactActions(ContactForm *form, Settings *settings, QWidget *parent)
    : QObject(parent), m_form(form), m_settings(settings), m_parent(parent)
{
    QStringList columns{ContactColumn::phone, ContactColumn::mobil, ContactColumn::mail,
                        ContactColumn::web};
    // Gives definably1 to definably10, the column names that fieldButton() later takes apart
    // again.
    for (int n = 1; n <= 10; ++n)
        columns << QStringLiteral("definably%1").arg(n);
    for (const QString &column : columns) {
        // The form may have no button for a column; that column is skipped.
        QAction *button = form->fieldButton(column);
        if (!button)
            continue;
        button->setEnabled(true);
        // column is captured by value because the loop variable is gone when the click comes.
        connect(button, &QAction::triggered, this, [this, column] { fieldButton(column); });
    }
}

void ContactActions::fieldButton(const QString &column)
{
    const QString value = m_form->text(column);
    // Mail is handled before the test for empty text, since its button also works on an empty
    // field.
    if (column == ContactColumn::mail) {
        mailTo(value);
        return;
    }
    if (value.isEmpty())
        return;
    // "definably" has nine letters, so mid(9) leaves the field's number: "definably10" gives 10.
    if (column == ContactColumn::web)
        openWeb(value);
    else if (column == ContactColumn::phone)
        phoneAction(m_settings->integer(Keys::ActionPhone), value);
    else if (column == ContactColumn::mobil)
        phoneAction(m_settings->integer(Keys::ActionMobile), value);
    else if (column.startsWith(QStringLiteral("definably")))
        doAction(column.mid(9).toInt(), value);
}

void ContactActions::doAction(int inField, const QString &inValue)
{
    // The stored number is read as an Action, for example 2 for Internet or 4 for Handler1. A
    // number outside the enum does nothing.
    switch (m_settings->integer(Keys::actionDefinably(inField))) {
    case Text:
        Dialogs::information(
            m_parent, translate("messageNoActionText", "Keine Aktion hinterlegt (Textfeld)!"));
        break;
    case Mail:
        mailTo(inValue);
        break;
    case Internet:
        openWeb(inValue);
        break;
    case Sms:
        Dialogs::information(
            m_parent, translate("messageSmsLater", "SMS Funktion verfügbar ab Version 4.1!"));
        break;
    case Handler1:
        startHandler(1, inValue);
        break;
    case Handler2:
        startHandler(2, inValue);
        break;
    default:
        break;
    }
}

void ContactActions::mailTo(const QString &address)
{
    // The desktop's mail program is used when the setting asks for it or when no handler was set;
    // calling an empty std::function would throw.
    if (m_settings->boolean(Keys::LocalMail) || !m_mailHandler) {
        // Percent-encoded, so that the address cannot add header fields to the link.
        const QString url = QStringLiteral("mailto:") +
                            QString::fromLatin1(QUrl::toPercentEncoding(address, "@,;+"));
        // The encoding leaves @ , ; and + as they are, so several addresses keep their separators,
        // while a "?" becomes %3F.
        if (!Desktop::openUrl(url))
            Dialogs::error(m_parent, translate("messageNoMailProgram",
                                               "Kein E-Mail-Programm hat die Adresse übernommen."));
        return;
    }
    m_mailHandler(address);
}

void ContactActions::phoneAction(int action, const QString &number)
{
    // These numbers are PhoneAction values, not Action values: 1 is the first handler here but
    // Mail in doAction().
    if (action == PhoneSms)
        Dialogs::information(
            m_parent, translate("messageSmsLater", "SMS Funktion verfügbar ab Version 4.1!"));
    else if (action == PhoneHandler1)
        startHandler(1, number);
    else if (action == PhoneHandler2)
        startHandler(2, number);
}

void ContactActions::openWeb(const QString &address)
{
    // fromUserInput() completes what people type, such as a host name without a scheme. The
    // message below shows the text as it was entered.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    if (!url.isValid() || !Desktop::openUrl(url.toString()))
        Dialogs::error(
            m_parent,
            translate("messageCannotOpen", "%1 kann nicht geöffnet werden.").arg(address));
}

void ContactActions::startHandler(int handler, const QString &value)
{
    // Any handler number other than 1 selects the second program. Trimming makes a setting of
    // blanks count as no program, which ends quietly below.
    const QString program =
        m_settings->text(handler == 1 ? Keys::Handler1 : Keys::Handler2).trimmed();
    if (program.isEmpty())
        return;
    const QString parameters = m_settings->text(handler == 1 ? Keys::Parameter1 : Keys::Parameter2);
    QString error;
    // arg() gets both texts in one call, so a "%2" within the program's path is not taken for a
    // placeholder.
    if (!Desktop::startProgram(program, parameters, value, &error))
        Dialogs::error(m_parent, translate("messageProgramNotStarted",
                                           "Das Programm %1 konnte nicht gestartet werden: %2")
                                     .arg(QDir::toNativeSeparators(program), error));
}

#include "dbconnectForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/windowLocalizer.h"
#include "contactList.h"
#include "dataModul.h"
#include "recordCommands.h"
#include "ui_dbconnectForm.h"

#include <QIntValidator>

void reportConnectionFailure(QWidget *parent, const QString &reason)
{
    Dialogs::error(parent,
                   translate("messageErrorDatabaseConnection",
                             "Die Verbindung zur Datenbank konnte nicht hergestellt werden.") +
                       QLatin1Char('\n') +
                       translate("messageErrorDatabaseConnectionData",
                                 "Bitte überprüfen Sie die Zugangsdaten!") +
                       QStringLiteral("\n\n") + reason);
}

Tdbconnnect::Tdbconnnect(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tdbconnnect>())
{
    m_ui->setupUi(this);
    // The provider's name is stored as shown.
    WindowLocalizer::exclude(this, {QStringLiteral("ComboBox1")});
    m_ui->Edit2->setValidator(new QIntValidator(0, 65535, this));
    connect(m_ui->buttonTest, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { test(); }); });
    connect(m_ui->bottonOk, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { apply(); }); });
}

Tdbconnnect::~Tdbconnnect() = default;

void Tdbconnnect::load(ContactList *list)
{
    m_list = list;
    Settings &s = *list->settings();
    // The stored provider is looked up exactly; an unknown name selects nothing.
    m_ui->ComboBox1->setCurrentIndex(
        m_ui->ComboBox1->findText(s.text(Keys::DbProvider), Qt::MatchExactly));
    m_ui->Edit1->setText(s.text(Keys::DbServer));
    m_ui->Edit4->setText(s.text(Keys::DbUser));
    QString password;
    try {
        password = s.secret(Keys::DbPassword);
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
    }
    m_ui->Edit5->setText(password);
    m_ui->Edit2->setText(QString::number(s.integer(Keys::DbPort)));
    m_ui->Edit3->setText(s.text(Keys::DbDatabase));
    m_ui->CheckBoxUseServer->setChecked(Tdata::usesServer(s));
}

void Tdbconnnect::execFor(ContactList *list)
{
    // Disconnecting closes the contact list; a contact being edited is stored or dropped as
    // the user decides first, and Cancel keeps the dialog closed.
    if (!askStorePending(list, parentWidget()))
        return;
    list->close();
    // Whatever happens while the dialog is open, the working connection comes back.
    struct Reconnect {
        Tdbconnnect *dialog;
        ~Reconnect()
        {
            guarded(dialog, [this] { dialog->reconnect(); });
        }
    } reconnectOnExit{this};
    load(list);
    exec();
}

void Tdbconnnect::test()
{
    const QString error = m_list->data()->ConnectionTest(
        m_ui->ComboBox1->currentText(), m_ui->Edit1->text(), m_ui->Edit3->text(),
        m_ui->Edit4->text(), m_ui->Edit5->text(), m_ui->Edit2->text().toInt());
    if (!error.isEmpty())
        Dialogs::error(this,
                       translate("messageDatabaseConnectionError",
                                 "Die Verbindung zur Datenbank konnte nicht aufgebaut werden") +
                           QStringLiteral(":\n") + error);
    else
        Dialogs::information(this, translate("messageDatabaseConnectionSuccess",
                                             "Der Verbindungstest zur Datenbank war erfolgreich!"));
}

void Tdbconnnect::apply()
{
    // The password first: when it cannot be encrypted nothing is stored, rather than a
    // half-changed section.
    Settings &s = *m_list->settings();
    s.setSecret(Keys::DbPassword, m_ui->Edit5->text());
    s.setText(Keys::DbProvider, m_ui->ComboBox1->currentText());
    s.setText(Keys::DbServer, m_ui->Edit1->text());
    s.setText(Keys::DbUser, m_ui->Edit4->text());
    s.setInteger(Keys::DbPort, m_ui->Edit2->text().toInt());
    s.setText(Keys::DbDatabase, m_ui->Edit3->text());
    // The reconnect when the dialog closes opens the store chosen here.
    s.setBoolean(Keys::DbUseServer, m_ui->CheckBoxUseServer->isChecked());
    accept();
}

void Tdbconnnect::reconnect()
{
    // The list comes back with all contacts, and no filter is left describing another list.
    if (!m_list->reconnect())
        reportConnectionFailure(parentWidget(), m_list->data()->lastError());
}

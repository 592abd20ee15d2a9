#include "carddavAccountsForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/windowLocalizer.h"
#include "store/contactList.h"
#include "ui_carddavAccountsForm.h"

namespace {
QString bookText(const DavAddressBook &b)
{
    const QString path = b.url.path(QUrl::FullyDecoded);
    return b.displayName.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(b.displayName, path);
}
} // namespace

TcarddavAccounts::TcarddavAccounts(ContactList *list, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TcarddavAccounts>()), m_list(list),
      m_client(new CarddavClient(this))
{
    m_ui->setupUi(this);
    WindowLocalizer::exclude(this, {QStringLiteral("ListBoxAccounts"),
                                    QStringLiteral("ComboBoxAddressBook"),
                                    QStringLiteral("LabelStatus")});
    guardedConnect(m_ui->buttonNew, &QPushButton::clicked, this, [this] { buttonNewClick(); });
    guardedConnect(m_ui->buttonRemove, &QPushButton::clicked, this,
                   [this] { buttonRemoveClick(); });
    guardedConnect(m_ui->buttonTest, &QPushButton::clicked, this, [this] { buttonTestClick(); });
    guardedConnect(m_ui->buttonSave, &QPushButton::clicked, this, [this] { buttonSaveClick(); });
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::reject);
    guardedConnect(m_ui->ListBoxAccounts, &QListWidget::currentRowChanged, this,
                   [this] { ListBoxAccountsChange(); });
    // The addresses found belong to the address and login they were found with.
    for (QLineEdit *edit : {m_ui->EditUrl, m_ui->EditUser})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            m_ui->ComboBoxAddressBook->clear();
            m_certificate.clear();
        });
    connect(this, &QDialog::finished, m_client, &CarddavClient::cancel);
}

TcarddavAccounts::~TcarddavAccounts() = default;

void TcarddavAccounts::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fillAccounts(m_shown);
}

bool TcarddavAccounts::isTesting() const
{
    return m_client->pendingRequests() > 0;
}

void TcarddavAccounts::setStatus(const QString &text)
{
    m_ui->LabelStatus->setText(text);
}

void TcarddavAccounts::fillAccounts(const QString &select)
{
    const QSignalBlocker block(m_ui->ListBoxAccounts);
    m_ui->ListBoxAccounts->clear();
    int row = -1;
    const QList<CarddavAccount> accounts = CarddavAccounts::all(*m_list->settings());
    for (const CarddavAccount &a : accounts) {
        if (a.name.compare(select, Qt::CaseInsensitive) == 0)
            row = int(m_ui->ListBoxAccounts->count());
        m_ui->ListBoxAccounts->addItem(a.name);
    }
    if (row < 0 && !accounts.isEmpty() && select.isEmpty())
        row = 0;
    m_ui->ListBoxAccounts->setCurrentRow(row);
    if (row >= 0)
        showAccount(&accounts.at(row));
    else
        showAccount(nullptr);
}

void TcarddavAccounts::showAccount(const CarddavAccount *account)
{
    m_client->cancel();
    m_shown = account ? account->name : QString();
    m_certificate = account ? account->certificate : QString();
    m_ui->EditName->setText(m_shown);
    // A stored account keeps its name: its sync state is kept under it.
    m_ui->EditName->setReadOnly(account != nullptr);
    m_ui->EditUrl->setText(account ? account->url.toString(QUrl::RemoveUserInfo) : QString());
    m_ui->EditUser->setText(account ? account->user : QString());
    m_ui->EditPassword->clear();
    m_ui->EditPassword->setPlaceholderText(
        account ? translate("stringCardDavPasswordStored", "unverändert") : QString());
    m_ui->ComboBoxConflicts->setCurrentIndex(account ? int(account->conflicts) : 0);
    m_ui->ComboBoxAddressBook->clear();
    if (account && !account->addressBook.isEmpty())
        m_ui->ComboBoxAddressBook->addItem(
            bookText({account->addressBook, account->addressBookName, {}, {}}),
            account->addressBook);
    m_ui->buttonRemove->setEnabled(account != nullptr);
    setStatus(QString());
}

void TcarddavAccounts::ListBoxAccountsChange()
{
    const int row = m_ui->ListBoxAccounts->currentRow();
    const QList<CarddavAccount> accounts = CarddavAccounts::all(*m_list->settings());
    showAccount(row >= 0 && row < accounts.size() ? &accounts.at(row) : nullptr);
}

void TcarddavAccounts::buttonNewClick()
{
    const QSignalBlocker block(m_ui->ListBoxAccounts);
    m_ui->ListBoxAccounts->setCurrentRow(-1);
    showAccount(nullptr);
    m_ui->EditName->setFocus();
}

void TcarddavAccounts::buttonRemoveClick()
{
    if (m_shown.isEmpty())
        return;
    if (Dialogs::question(this, translate("messageCardDavRemoveAccount",
                                          "Das Konto \"%1\" entfernen? Die Karten auf dem "
                                          "Server bleiben erhalten.")
                                    .arg(m_shown)) != QMessageBox::Yes)
        return;
    if (!CarddavAccounts::remove(*m_list->settings(), m_shown)) {
        Dialogs::error(this, m_list->settings()->ini().lastError());
        return;
    }
    m_shown.clear();
    fillAccounts(QString());
}

CarddavAccount TcarddavAccounts::accountFromFields() const
{
    CarddavAccount a;
    a.name = m_ui->EditName->text().trimmed();
    a.url = QUrl(m_ui->EditUrl->text().trimmed(), QUrl::StrictMode);
    a.user = m_ui->EditUser->text().trimmed();
    a.conflicts = ConflictRule(qBound(0, m_ui->ComboBoxConflicts->currentIndex(), 2));
    a.certificate = m_certificate;
    const int book = m_ui->ComboBoxAddressBook->currentIndex();
    if (book >= 0) {
        a.addressBook = m_ui->ComboBoxAddressBook->itemData(book).toUrl();
        a.addressBookName = m_ui->ComboBoxAddressBook->itemData(book, Qt::UserRole + 1).toString();
    }
    return a;
}

void TcarddavAccounts::buttonTestClick()
{
    const CarddavAccount a = accountFromFields();
    if (!a.url.isValid() || a.url.host().isEmpty() ||
        (a.url.scheme() != QLatin1String("https") && a.url.scheme() != QLatin1String("http"))) {
        setStatus(translate("messageCardDavScheme", "%1 ist keine http- oder https-Adresse.")
                      .arg(m_ui->EditUrl->text()));
        return;
    }
    QString password = m_ui->EditPassword->text();
    if (password.isEmpty() && !m_shown.isEmpty()) {
        try {
            password = CarddavAccounts::password(*m_list->settings(), m_shown);
        } catch (const SettingsCipher::Error &e) {
            setStatus(e.text());
            return;
        }
    }
    m_client->cancel();
    m_client->setAccount(a.url, a.user, password);
    m_client->setPinnedCertificate(m_certificate);
    m_ui->buttonTest->setEnabled(false);
    setStatus(translate("stringCardDavSearching", "Suche Adressbücher …"));
    m_client->discover(a.url, [this](const DavDiscovery &found) {
        guarded(this, [this, &found] { discovered(found); });
    });
}

void TcarddavAccounts::discovered(const DavDiscovery &found)
{
    m_ui->buttonTest->setEnabled(true);
    if (found.failure.cancelled)
        return;
    if (!found.failure.certificateFingerprint.isEmpty()) {
        setStatus(found.error);
        if (Dialogs::question(
                this, translate("messageCardDavTrustCertificate",
                                "Das Zertifikat von %1 wird nicht anerkannt (%2).\n\nSHA-256: "
                                "%3\n\nWollen Sie diesem Zertifikat vertrauen?")
                          .arg(found.failure.url.host(),
                               found.failure.certificateErrors.join(QStringLiteral("; ")),
                               found.failure.certificateFingerprint)) == QMessageBox::Yes) {
            m_certificate = found.failure.certificateFingerprint;
            buttonTestClick();
        }
        return;
    }
    if (!found.error.isEmpty()) {
        setStatus(found.error);
        return;
    }
    const QUrl before = accountFromFields().addressBook;
    m_ui->ComboBoxAddressBook->clear();
    for (const DavAddressBook &b : found.addressBooks) {
        m_ui->ComboBoxAddressBook->addItem(bookText(b), b.url);
        m_ui->ComboBoxAddressBook->setItemData(m_ui->ComboBoxAddressBook->count() - 1,
                                               b.displayName, Qt::UserRole + 1);
        if (CarddavClient::sameResource(b.url, before))
            m_ui->ComboBoxAddressBook->setCurrentIndex(m_ui->ComboBoxAddressBook->count() - 1);
    }
    setStatus(found.addressBooks.isEmpty()
                  ? translate("messageCardDavNoBooks", "Keine Adressbücher gefunden.")
                  : translate("messageCardDavFound", "Adressbücher gefunden: %1")
                        .arg(found.addressBooks.size()));
}

void TcarddavAccounts::buttonSaveClick()
{
    const CarddavAccount a = accountFromFields();
    Settings &settings = *m_list->settings();
    if (m_shown.isEmpty() && CarddavAccounts::find(settings, a.name)) {
        Dialogs::error(
            this,
            translate("messageCardDavNameTaken", "Ein Konto \"%1\" gibt es schon.").arg(a.name));
        return;
    }
    if (a.addressBook.isEmpty()) {
        Dialogs::error(this, translate("messageCardDavChooseBook",
                                       "Bitte wählen Sie mit \"Testen\" zuerst ein Adressbuch."));
        return;
    }
    const QString password = m_ui->EditPassword->text();
    // A stored account keeps its password when the field stays empty.
    const bool keep = password.isEmpty() && !m_shown.isEmpty();
    QString error;
    try {
        if (!CarddavAccounts::save(settings, a, keep ? nullptr : &password, &error)) {
            Dialogs::error(this, error);
            return;
        }
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
        return;
    }
    fillAccounts(a.name);
    setStatus(translate("messageCardDavSaved", "Das Konto \"%1\" ist gespeichert.").arg(a.name));
}

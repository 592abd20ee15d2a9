/*
 * Runs the accounts window and the dialog that settles conflicts after a sync. The window shows
 * one stored account at a time. Testing and syncing share a single CarddavClient, so starting
 * either one first cancels what the client still has under way, and a running sync keeps the
 * account from being switched. Testing fills the address book list from the discovery, saving
 * needs a book chosen there, and a sync works from the stored account and not from the fields.
 * When a sync ends, its conflicts go through the dialog one by one, the answers are written to the
 * sync store, and a further sync sends them.
 */
#include "carddavAccountsForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "base/windowLocalizer.h"
#include "carddavSyncStore.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/dbError.h"
#include "ui_carddavAccountsForm.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The list entry for a book: "Family (/dav/family/)" with a display name, the bare path without
// one. The path tells apart two books of the same name.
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
    guardedConnect(m_ui->buttonSync, &QPushButton::clicked, this, [this] { buttonSyncClick(); });
    guardedConnect(m_ui->buttonCancel, &QPushButton::clicked, this,
                   [this] { buttonCancelClick(); });
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::reject);
    guardedConnect(m_ui->ListBoxAccounts, &QListWidget::currentRowChanged, this,
                   [this] { ListBoxAccountsChange(); });
    // The addresses found belong to the address and login they were found with.
    for (QLineEdit *edit : {m_ui->EditUrl, m_ui->EditUser})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            // textEdited reports typing but not setText(), so showAccount() can fill both fields
            // without wiping the address book and certificate it sets itself.
            m_ui->ComboBoxAddressBook->clear();
            m_certificate.clear();
        });
    // Closing only hides the dialog, so requests still under way are ended here; their callbacks
    // run with the cancelled mark, which discovered() takes as a reason to stay silent.
    connect(this, &QDialog::finished, m_client, &CarddavClient::cancel);
}

TcarddavAccounts::~TcarddavAccounts()
{
    // What is still on its way ends now, while the window's parts are all there: a sync ends as
    // cancelled without reporting to the window, a test answers as cancelled.
    if (m_sync)
        disconnect(m_sync, nullptr, this, nullptr);
    m_client->cancel();
}

void TcarddavAccounts::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fillAccounts(m_shown);
}

// The client counts requests without knowing what they are for, and a sync uses the same client.
// Pending requests therefore mean a test only while no sync runs.
bool TcarddavAccounts::isTesting() const
{
    return !isSyncing() && m_client->pendingRequests() > 0;
}

bool TcarddavAccounts::isSyncing() const
{
    return m_sync && m_sync->isRunning();
}

void TcarddavAccounts::setStatus(const QString &text)
{
    m_ui->LabelStatus->setText(text);
}

// Rebuilds the list from pref.ini and shows the selected account. Signals are blocked because
// clear() and setCurrentRow() would otherwise call showAccount() as well, for rows of a
// half-filled list. An empty select picks the first account; a name that is not found leaves no
// row selected and the fields blank, as for a new account.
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
    // Going on would cancel the client's requests and with them the running sync, and would change
    // m_shown under it.
    if (isSyncing())
        return;
    // Must come before the fields change: a running test answers inside this call, and
    // discovered() then only enables the test button again.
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
    // The enum value serves as the row, so the combo box entries must stand in the order of
    // ConflictRule: Ask 0, ServerWins 1, DesktopWins 2. accountFromFields() converts back the same
    // way.
    m_ui->ComboBoxConflicts->setCurrentIndex(account ? int(account->conflicts) : 0);
    m_ui->ComboBoxAddressBook->clear();
    if (account && !account->addressBook.isEmpty())
        m_ui->ComboBoxAddressBook->addItem(
            bookText({account->addressBook, account->addressBookName, {}, {}}),
            account->addressBook);
    m_ui->buttonRemove->setEnabled(account != nullptr);
    m_ui->buttonSync->setEnabled(account != nullptr);
    m_ui->ProgressBar1->setValue(0);
    setStatus(QString());
}

void TcarddavAccounts::ListBoxAccountsChange()
{
    // The row is used as an index into a freshly read list. This holds as long as fillAccounts()
    // has run since the stored accounts last changed.
    const int row = m_ui->ListBoxAccounts->currentRow();
    const QList<CarddavAccount> accounts = CarddavAccounts::all(*m_list->settings());
    showAccount(row >= 0 && row < accounts.size() ? &accounts.at(row) : nullptr);
}

void TcarddavAccounts::buttonNewClick()
{
    // Without the blocker, deselecting the row would already call showAccount(nullptr) through the
    // list's signal, and the next lines would do it a second time.
    const QSignalBlocker block(m_ui->ListBoxAccounts);
    m_ui->ListBoxAccounts->setCurrentRow(-1);
    showAccount(nullptr);
    m_ui->EditName->setFocus();
}

void TcarddavAccounts::buttonRemoveClick()
{
    if (m_shown.isEmpty() || isSyncing())
        return;
    if (Dialogs::question(this, translate("messageCardDavRemoveAccount",
                                          "Das Konto \"%1\" entfernen? Die Karten auf dem "
                                          "Server bleiben erhalten.")
                                    .arg(m_shown)) != QMessageBox::Yes)
        return;
    // The sync state goes before the account. If that fails, the account is still listed and
    // removing it can be tried again; the other way round, the state would be left behind without
    // an account to reach it by.
    QString error;
    if (m_list->data()->isConnected() &&
        !CarddavSyncStore::forgetAccount(*m_list->data(), m_shown, &error)) {
        Dialogs::error(this, error);
        return;
    }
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
    // StrictMode makes an address with forbidden characters, such as a blank in the path, invalid
    // instead of quietly correcting it, so buttonTestClick() can report it.
    a.url = QUrl(m_ui->EditUrl->text().trimmed(), QUrl::StrictMode);
    a.user = m_ui->EditUser->text().trimmed();
    // Without a selection the index is -1, which qBound turns into 0, that is Ask.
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
    // An empty field means the stored password for an account already saved. For a new account it
    // is used as it is, an empty password.
    QString password = m_ui->EditPassword->text();
    if (password.isEmpty() && !m_shown.isEmpty()) {
        try {
            password = CarddavAccounts::password(*m_list->settings(), m_shown);
        } catch (const SettingsCipher::Error &e) {
            setStatus(e.text());
            return;
        }
    }
    // Cancelling comes first because the old test's callback runs inside cancel() and enables the
    // button; disabling it afterwards makes it stay off until the new discovery answers. The
    // account and the pinned certificate must be set before discover(), which sends its first
    // request at once.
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
            // The fingerprint is kept only in this window until the account is saved. The repeated
            // test hands it to the client as the pin, so the same certificate is accepted this
            // time, while a different one leads to the question again.
            m_certificate = found.failure.certificateFingerprint;
            buttonTestClick();
        }
        return;
    }
    if (!found.error.isEmpty()) {
        setStatus(found.error);
        return;
    }
    // The chosen address has to be read before clear() drops it. If it turns up among the books
    // found, it is selected again, whether or not it ends in a slash; otherwise the first book
    // stays current, as Qt selects the first item added to an empty combo box.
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
    // Only a new account can collide: for a stored one the name field is read-only, and saving
    // under its own name is a change.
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
    // Reloading goes through showAccount(), which clears the status and the password field, so the
    // message has to be set after it.
    fillAccounts(a.name);
    setStatus(translate("messageCardDavSaved", "Das Konto \"%1\" ist gespeichert.").arg(a.name));
}

void TcarddavAccounts::setSyncing(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_ui->buttonSync, m_ui->buttonTest,
                                                       m_ui->buttonSave, m_ui->buttonRemove,
                                                       m_ui->buttonNew, m_ui->ListBoxAccounts})
        w->setEnabled(!on);
    m_ui->buttonCancel->setEnabled(on);
}

void TcarddavAccounts::buttonSyncClick()
{
    if (m_shown.isEmpty() || isSyncing())
        return;
    // The stored account is used, so edits in the fields take effect in a sync only once they are
    // saved.
    const std::optional<CarddavAccount> account =
        CarddavAccounts::find(*m_list->settings(), m_shown);
    if (!account)
        return;
    if (!m_list->data()->isConnected()) {
        Dialogs::error(this, Tdata::noConnectionText());
        return;
    }
    QString password;
    try {
        password = CarddavAccounts::password(*m_list->settings(), account->name);
    } catch (const SettingsCipher::Error &e) {
        Dialogs::error(this, e.text());
        return;
    }
    // A contact being edited is stored first, so that the sync sends it as it is.
    try {
        m_list->storePending();
    } catch (const DbError &e) {
        Dialogs::error(this, e.text());
        return;
    }
    // The store is a member because it must outlive this method: the sync works on it through a
    // plain pointer, and syncFinished() later writes the resolved conflicts to it.
    m_syncStore =
        std::make_unique<CarddavSyncStore>(*m_list->data(), *m_list->settings(), account->name);
    QString error;
    if (!m_syncStore->open(&error)) {
        Dialogs::error(this, error);
        return;
    }
    // Ends a test still running, whose callback enables the test button before setSyncing()
    // disables it. The client also has to be idle before it gets this account's login, since it
    // reads the login anew for each request it starts.
    m_client->cancel();
    m_client->setAccount(account->url, account->user, password);
    m_client->setPinnedCertificate(account->certificate);
    delete m_sync;
    m_sync = new CarddavSync(m_client, m_syncStore.get(), *account, this);
    connect(m_sync, &CarddavSync::progress, this, [this](int done, int total) {
        // A maximum of 0 would turn the bar into Qt's endless busy display, so an empty sync
        // counts as one step. The value is capped because Qt ignores one above the maximum: 7 of 5
        // is shown as 5.
        m_ui->ProgressBar1->setMaximum(qMax(total, 1));
        m_ui->ProgressBar1->setValue(qMin(done, qMax(total, 1)));
    });
    connect(m_sync, &CarddavSync::finished, this, [this](const CarddavSyncSummary &summary) {
        // The inner lambda holds its own copy of the summary, so the loop over the conflicts does
        // not depend on the signal's argument while the dialogs run their event loops.
        guarded(this, [this, summary] { syncFinished(summary); });
    });
    setSyncing(true);
    m_ui->ProgressBar1->setValue(0);
    setStatus(translate("stringCardDavSyncing", "Synchronisiere …"));
    m_sync->start();
}

void TcarddavAccounts::buttonCancelClick()
{
    if (m_sync)
        m_sync->cancel();
}

void TcarddavAccounts::syncFinished(const CarddavSyncSummary &summary)
{
    m_lastSummary = summary;
    setSyncing(false);
    QString text =
        translate("messageCardDavSynced", "Abgeholt: %1, gesendet: %2, gelöscht: %3, Konflikte: %4")
            .arg(summary.fetched)
            .arg(summary.sent)
            .arg(summary.deleted)
            .arg(summary.conflicts);
    if (!summary.error.isEmpty())
        text += QLatin1Char('\n') + summary.error;
    for (const QString &skipped : summary.skipped)
        text += QLatin1Char('\n') + skipped;
    setStatus(text);
    if (m_list->isOpen())
        m_list->reload();
    // Each contact changed in the same field on both sides is asked about; what the user decides
    // goes out with one more sync.
    bool resolved = false;
    for (const CarddavConflict &c : summary.conflictDetails) {
        TcarddavConflict dialog(c, this);
        if (!dialog.ask())
            continue;
        QString error;
        if (!m_syncStore->resolve(c, dialog.resolved(), &error)) {
            Dialogs::error(this, error);
            continue;
        }
        resolved = true;
    }
    // Each round with at least one resolved conflict starts another sync, at most three in a row:
    // the counter goes 0, 1, 2, 3, so the fourth sync is the last. Answers given after it are in
    // the store and wait for the next sync the user starts. The restart needs isRunning() to be
    // false by now, because buttonSyncClick() returns at once otherwise.
    if (resolved && m_syncRounds < 3) {
        ++m_syncRounds;
        buttonSyncClick();
        return;
    }
    m_syncRounds = 0;
}

// --- conflicts ------------------------------------------------------------------------------

namespace {
std::function<bool(TcarddavConflict &)> &conflictAnswer()
{
    // One answer shared by all conflict dialogs of the process. It stays in force until
    // setTestAnswer() replaces it; an empty function brings the real dialog back.
    static std::function<bool(TcarddavConflict &)> answer;
    return answer;
}
} // namespace

void TcarddavConflict::setTestAnswer(std::function<bool(TcarddavConflict &)> answer)
{
    conflictAnswer() = std::move(answer);
}

TcarddavConflict::TcarddavConflict(const CarddavConflict &conflict, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TcarddavConflict"));
    setWindowTitle(translate("stringCardDavConflict", "Konflikt"));
    Contact base;
    // Without a common base the merge starts from an empty contact, so there is no old value to
    // show which side changed a field.
    if (!conflict.base.isEmpty())
        CarddavSyncStore::readCard(conflict.base, &base);
    CarddavSyncStore::readCard(conflict.ours, &m_ours);
    CarddavSyncStore::readCard(conflict.theirs, &m_theirs);
    // The merge fills m_fields with the columns in conflict, and the editors below are built from
    // these. DesktopWins gives those fields a definite value in m_merged, matching the text the
    // editors start with.
    m_merged = CarddavSyncStore::mergeContacts(base, m_ours, m_theirs, ConflictRule::DesktopWins,
                                               &m_fields);
    auto *layout = new QVBoxLayout(this);
    auto *headline = new QLabel(
        translate("messageCardDavConflict",
                  "\"%1\" wurde hier und auf dem Server verschieden geändert. Welcher Wert gilt?")
            .arg(conflict.name),
        this);
    headline->setObjectName(QStringLiteral("LabelConflict"));
    headline->setWordWrap(true);
    layout->addWidget(headline);
    auto *grid = new QGridLayout;
    const QStringList columns = ContactFields::fieldColumns();
    int row = 0;
    for (const QString &column : std::as_const(m_fields)) {
        const int index = columns.indexOf(column);
        // A column that is not in fieldColumns() is taken to be the gender, which a Contact keeps
        // in genderId and not in fields. takeServer(), takeDesktop() and resolved() rely on the
        // same rule.
        const QString ours = index >= 0 ? m_ours.fields[index] : m_ours.genderId;
        const QString theirs = index >= 0 ? m_theirs.fields[index] : m_theirs.genderId;
        auto *label = new QLabel(ContactFields::header(column), this);
        label->setObjectName(QStringLiteral("label_") + column);
        QWidget *editor;
        if (column == QLatin1String("memo")) {
            // The memo can have several lines, which a QLineEdit cannot show or keep as such.
            auto *memo = new QPlainTextEdit(ours, this);
            memo->setMaximumHeight(80);
            editor = memo;
        } else {
            editor = new QLineEdit(ours, this);
        }
        editor->setObjectName(QStringLiteral("Edit_") + column);
        m_editors.insert(column, editor);
        auto *server = new QPushButton(translate("stringCardDavServerValue", "Server"), this);
        server->setObjectName(QStringLiteral("buttonServer_") + column);
        server->setToolTip(theirs);
        // Push buttons in a QDialog are auto-default, so Enter in a text field could press this
        // one and overwrite what was just typed.
        server->setAutoDefault(false);
        auto *desktop = new QPushButton(translate("stringCardDavDesktopValue", "Hier"), this);
        desktop->setObjectName(QStringLiteral("buttonDesktop_") + column);
        desktop->setToolTip(ours);
        desktop->setAutoDefault(false);
        connect(server, &QPushButton::clicked, this, [this, column] { takeServer(column); });
        connect(desktop, &QPushButton::clicked, this, [this, column] { takeDesktop(column); });
        grid->addWidget(label, row, 0);
        grid->addWidget(editor, row, 1);
        grid->addWidget(server, row, 2);
        grid->addWidget(desktop, row, 3);
        ++row;
    }
    layout->addLayout(grid);
    auto *buttons = new QDialogButtonBox(this);
    auto *apply = buttons->addButton(translate("stringCardDavApply", "Übernehmen"),
                                     QDialogButtonBox::AcceptRole);
    apply->setObjectName(QStringLiteral("buttonApply"));
    auto *skip =
        buttons->addButton(translate("stringCardDavSkip", "Später"), QDialogButtonBox::RejectRole);
    skip->setObjectName(QStringLiteral("buttonSkip"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool TcarddavConflict::ask()
{
    if (conflictAnswer())
        return conflictAnswer()(*this);
    return exec() == QDialog::Accepted;
}

void TcarddavConflict::setText(const QString &column, const QString &text)
{
    // A column without an editor yields a null pointer, both casts fail and nothing happens.
    QWidget *editor = m_editors.value(column);
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setText(text);
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(editor))
        memo->setPlainText(text);
}

void TcarddavConflict::takeServer(const QString &column)
{
    const int index = ContactFields::fieldColumns().indexOf(column);
    setText(column, index >= 0 ? m_theirs.fields[index] : m_theirs.genderId);
}

void TcarddavConflict::takeDesktop(const QString &column)
{
    const int index = ContactFields::fieldColumns().indexOf(column);
    setText(column, index >= 0 ? m_ours.fields[index] : m_ours.genderId);
}

Contact TcarddavConflict::resolved() const
{
    // Starts from the merge, which already holds the fields only one side changed, and overwrites
    // just the columns that have an editor. The hash has no fixed order, which does not matter
    // because each key writes its own field.
    Contact out = m_merged;
    const QStringList columns = ContactFields::fieldColumns();
    for (auto it = m_editors.constBegin(); it != m_editors.constEnd(); ++it) {
        QString text;
        if (auto *line = qobject_cast<QLineEdit *>(it.value()))
            text = line->text();
        else if (auto *memo = qobject_cast<QPlainTextEdit *>(it.value()))
            text = memo->toPlainText();
        const int index = columns.indexOf(it.key());
        if (index >= 0)
            out.fields[index] = text;
        else
            out.genderId = text;
    }
    return out;
}

#include "analyzeForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "smsGateway.h"
#include "store/contactList.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
struct FieldRow {
    const char *edit;
    const char *label;
    const char *caption;
    QString WebAnswer::Address::*member;
};
const FieldRow fieldRows[] = {
    {"EditSurname", "LabelSurname", "Name:", &WebAnswer::Address::surname},
    {"EditFirstname", "LabelFirstname", "Vorname:", &WebAnswer::Address::firstname},
    {"EditSalutation", "LabelSalutation", "Anrede:", &WebAnswer::Address::salutation},
    {"EditTitle", "LabelTitle", "Titel:", &WebAnswer::Address::title},
    {"EditOrganisation", "LabelOrganisation", "Organisation:", &WebAnswer::Address::organisation},
    {"EditStreet", "LabelStreet", "Straße:", &WebAnswer::Address::street},
    {"EditZipcode", "LabelZipcode", "PLZ.:", &WebAnswer::Address::zipcode},
    {"EditCity", "LabelCity", "Stadt:", &WebAnswer::Address::city},
    {"EditCountry", "LabelCountry", "Land:", &WebAnswer::Address::country},
    {"EditPhone", "LabelPhone", "Telefon:", &WebAnswer::Address::phone},
    {"EditFax", "LabelFax", "Fax:", &WebAnswer::Address::fax},
    {"EditEmail", "LabelEmail", "E-Mail:", &WebAnswer::Address::email},
    {"EditInternet", "LabelInternet", "Internet:", &WebAnswer::Address::internet},
};
} // namespace

Tanalyze::Tanalyze(ContactList *list, Store store, QWidget *parent)
    : QDialog(parent), m_list(list), m_store(std::move(store)), m_client(new FormPost::Client(this))
{
    setObjectName(QStringLiteral("Tanalyze"));
    setWindowTitle(QStringLiteral("Adresse analysieren"));
    m_block = new QPlainTextEdit(this);
    m_block->setObjectName(QStringLiteral("memoBlock"));
    auto *analyze = new QPushButton(QStringLiteral("Analysieren"), this);
    analyze->setObjectName(QStringLiteral("ButtonAnalyze"));
    analyze->setAutoDefault(false);

    auto *form = new QFormLayout;
    for (const FieldRow &row : fieldRows) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(row.edit));
        auto *label = new QLabel(QString::fromUtf8(row.caption), this);
        label->setObjectName(QString::fromLatin1(row.label));
        label->setBuddy(edit);
        form->addRow(label, edit);
        m_fields << edit;
    }
    auto *add = new QPushButton(QStringLiteral("Einfügen"), this);
    add->setObjectName(QStringLiteral("ButtonAdd"));
    add->setAutoDefault(false);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    cancel->setAutoDefault(false);

    auto *left = new QVBoxLayout;
    left->addWidget(m_block, 1);
    left->addWidget(analyze, 0, Qt::AlignRight);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(form, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);
    resize(640, 440);

    guardedConnect(analyze, &QPushButton::clicked, this, [this] { ButtonAnalyzeClick(); });
    guardedConnect(add, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_client, &FormPost::Client::finished, this, [this](const FormPost::Outcome &o) {
        guarded(this, [this, &o] { HttpClientRequestDone(o); });
    });
}

void Tanalyze::ButtonAnalyzeClick()
{
    m_client->post(SmsGateway::analysisUrl(*m_list->settings()),
                   SmsGateway::analysisBody(m_block->toPlainText()));
}

void Tanalyze::HttpClientRequestDone(const FormPost::Outcome &outcome)
{
    if (outcome.kind != FormPost::Outcome::Answer) {
        Dialogs::error(this, outcome.message());
    } else {
        const WebAnswer::Parsed answer = WebAnswer::parse(outcome.body);
        if (!answer.valid)
            Dialogs::error(this, WebAnswer::invalidAnswerText());
        else if (answer.ok() && answer.hasAddress)
            setAddress(answer.address);
        // Another status, or "ok" without an address, leaves the fields as they are.
    }
    Q_EMIT requestDone();
}

WebAnswer::Address Tanalyze::address() const
{
    WebAnswer::Address a;
    for (size_t i = 0; i < std::size(fieldRows); ++i)
        a.*fieldRows[i].member = m_fields[int(i)]->text();
    return a;
}

void Tanalyze::setAddress(const WebAnswer::Address &address)
{
    for (size_t i = 0; i < std::size(fieldRows); ++i)
        m_fields[int(i)]->setText(address.*fieldRows[i].member);
}

void Tanalyze::ButtonAddClick()
{
    // Thirteen blank fields are no contact.
    if (std::all_of(m_fields.cbegin(), m_fields.cend(),
                    [](const QLineEdit *field) { return field->text().trimmed().isEmpty(); })) {
        Dialogs::warning(this, translate("messageAnalyzeNothingToAdd",
                                         "Alle Felder sind leer: es wird kein Kontakt angelegt."));
        return;
    }
    // The list is loaded again afterwards: an edit of the current contact is stored first.
    m_list->storePending();
    if (!m_store || !m_store(address()))
        return;
    Dialogs::information(this, translate("messageImportContactSuccess",
                                         "Der Kontakt wurde erfolgreich importiert!"));
    accept();
    // The list shows the new contact under the current filter and order; loaded() tells the
    // status bar the count.
    if (m_list->isOpen())
        m_list->reload();
}

void Tanalyze::done(int result)
{
    m_client->abort();
    for (QLineEdit *field : std::as_const(m_fields))
        field->clear();
    m_block->clear();
    QDialog::done(result);
}

#include "importForm.h"

#include "contactImport.h"
#include "contactSource.h"
#include "textEncoding.h"
#include "vCard.h"

#include "shell/dialogs.h"
#include "shell/localizer.h"
#include "shell/settings.h"
#include "shell/windowLocalizer.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/groupTreeView.h"
#include "store/recordCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// What the mapping preview shows of a value: its first line, cut to a length a label lays out
// at once. A value of megabytes on one line would take the window's text layout seconds; the
// imported value stays whole.
QString previewText(const QString &value)
{
    constexpr qsizetype Shown = 200;
    qsizetype end = 0;
    const qsizetype n = value.size();
    while (end < n && end <= Shown && value.at(end) != u'\r' && value.at(end) != u'\n')
        ++end;
    if (end > Shown)
        return value.left(Shown) + QStringLiteral("…");
    return end < n ? value.left(end) + QStringLiteral(" …") : value;
}

QString folderOf(const Settings *settings, const SettingKey &key)
{
    const QString stored = settings ? settings->text(key) : QString();
    return stored.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                            : stored;
}
} // namespace

Timport::Timport(ContactList *list, QWidget *parent) : QDialog(parent), m_list(list)
{
    setObjectName(QStringLiteral("Timport"));
    setWindowTitle(QStringLiteral("Datensätze importieren"));
    auto *layout = new QVBoxLayout(this);
    auto *headline = named(new QLabel(QStringLiteral("Datensätze importieren")), "LabelHeadline");
    QFont f = headline->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    headline->setFont(f);
    layout->addWidget(headline);
    m_pages = named(new QStackedWidget, "AdvPageControl1");
    layout->addWidget(m_pages);

    // Page 1: source and dialect.
    auto *p1 = named(new QWidget, "AdvTabSheet1");
    auto *l1 = new QGridLayout(p1);
    m_outlook = named(new QRadioButton(QStringLiteral("Adressen von MS Outlook importieren")),
                      "RadioButton1");
    m_text =
        named(new QRadioButton(QStringLiteral("Adressen aus einer Text/CSV-Datei importieren")),
              "RadioButton2");
    m_vcard = named(new QRadioButton(QStringLiteral("vCard importieren")), "RadioButton3");
    m_text->setChecked(true);
    QString whyNot;
    if (!mailProgramContacts()->available(&whyNot)) {
        m_outlook->setEnabled(false);
        m_outlook->setToolTip(whyNot);
    }
    auto fileRow = [this](QLineEdit *edit, const char *buttonName, const QString &filter) {
        auto *row = new QHBoxLayout;
        row->addWidget(edit);
        auto *button = named(new QToolButton, buttonName);
        button->setText(QStringLiteral("…"));
        connect(button, &QToolButton::clicked, this,
                [this, edit, filter] { browse(edit, filter); });
        row->addWidget(button);
        return row;
    };
    m_fileName = named(new QLineEdit, "AdvFileNameEdit1");
    m_vcardName = named(new QLineEdit, "AdvFileNameEdit2");
    m_separator = named(new QLineEdit(QStringLiteral(",")), "Edit1");
    m_separator->setMaxLength(1);
    m_separator->setMaximumWidth(40);
    m_quoted = named(new QCheckBox(QStringLiteral("Datenfelder sind in Anführungszeichen (\") "
                                                  "gebettet")),
                     "CheckBox1");
    m_encoding = named(new QComboBox, "ComboBoxEncoding");
    // "auto" takes what the bytes say and refuses a file they leave unclear; any code page name
    // iconv knows may be typed in.
    m_encoding->setEditable(true);
    m_encoding->addItems({QStringLiteral("auto"), QStringLiteral("ANSI"), QStringLiteral("UTF-8"),
                          QStringLiteral("UTF-16LE"), QStringLiteral("UTF-16BE"),
                          QStringLiteral("UTF-7"), QStringLiteral("Shift_JIS"),
                          QStringLiteral("EUC-JP"), QStringLiteral("EUC-KR"), QStringLiteral("GBK"),
                          QStringLiteral("BIG5"), QStringLiteral("ISO-8859-15")});
    int row = 0;
    l1->addWidget(m_outlook, row++, 0, 1, 3);
    l1->addWidget(m_text, row++, 0, 1, 3);
    l1->addWidget(named(new QLabel(QStringLiteral("Datei:")), "LabelFile1"), row, 0);
    l1->addLayout(fileRow(m_fileName, "ButtonBrowse1",
                          QStringLiteral("Textdateien (*.csv *.txt);;Alle Dateien (*)")),
                  row++, 1, 1, 2);
    l1->addWidget(named(new QLabel(QStringLiteral("Texttrenner:")), "LabelSeparator"), row, 0);
    l1->addWidget(m_separator, row++, 1);
    l1->addWidget(named(new QLabel(QStringLiteral("Zeichensatz:")), "LabelEncoding"), row, 0);
    l1->addWidget(m_encoding, row++, 1);
    l1->addWidget(m_quoted, row++, 0, 1, 3);
    l1->addWidget(m_vcard, row++, 0, 1, 3);
    l1->addWidget(named(new QLabel(QStringLiteral("Datei:")), "LabelFile2"), row, 0);
    l1->addLayout(fileRow(m_vcardName, "ButtonBrowse2",
                          QStringLiteral("vCard-Dateien (*.vcf);;Alle Dateien (*)")),
                  row++, 1, 1, 2);
    l1->setRowStretch(row++, 1);
    auto *button1 = named(new QPushButton(QStringLiteral("Weiter")), "Button1");
    l1->addWidget(button1, row, 2);
    connect(button1, &QPushButton::clicked, this, &Timport::Button1Click);
    connect(m_fileName, &QLineEdit::editingFinished, this, &Timport::fileChosen);
    m_pages->addWidget(p1);

    // Page 2: mapping.
    auto *p2 = named(new QWidget, "AdvTabSheet2");
    auto *l2 = new QVBoxLayout(p2);
    auto *nav = new QHBoxLayout;
    auto *previous = named(new QToolButton, "SpeedButton1");
    previous->setArrowType(Qt::LeftArrow);
    auto *next = named(new QToolButton, "SpeedButton2");
    next->setArrowType(Qt::RightArrow);
    nav->addWidget(previous);
    nav->addWidget(next);
    m_ignoreFirst = named(new QCheckBox(QStringLiteral("Ignoriere die erste Zeile beim Import")),
                          "CheckBoxIgnoreFirstRow");
    nav->addWidget(m_ignoreFirst);
    nav->addStretch();
    l2->addLayout(nav);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *grid = new QWidget;
    m_mappingGrid = new QGridLayout(grid);
    setRowCount(30);
    scroll->setWidget(grid);
    l2->addWidget(scroll);
    // The preview labels show the file's values; the mapping lists are composed here.
    WindowLocalizer::exclude(
        this, {QStringLiteral("Label[0-9]"), QStringLiteral("Label[0-9][0-9]"),
               QStringLiteral("ComboBox[0-9]"), QStringLiteral("ComboBox[0-9][0-9]"),
               QStringLiteral("ColumnLabel[0-9]+"), QStringLiteral("ColumnCombo[0-9]+")});
    auto *button5 = named(new QPushButton(QStringLiteral("Weiter")), "Button5");
    l2->addWidget(button5, 0, Qt::AlignRight);
    connect(previous, &QToolButton::clicked, this, [this] {
        if (m_currentDataset > 0)
            showDataset(m_currentDataset - 1);
    });
    connect(next, &QToolButton::clicked, this, [this] {
        if (m_currentDataset < m_maxDataset)
            showDataset(m_currentDataset + 1);
    });
    connect(button5, &QPushButton::clicked, this, &Timport::Button5Click);

    // Page 3: groups.
    auto *p3 = named(new QWidget, "AdvTabSheet3");
    auto *l3 = new QVBoxLayout(p3);
    auto *groupText = new QLabel(QStringLiteral("Die zu importierenden Kontakte können direkt "
                                                "einer oder mehreren Gruppen zugeordnet werden:"));
    groupText->setWordWrap(true);
    l3->addWidget(groupText);
    m_groups = named(new QTreeWidget, "grouptree");
    m_groups->setHeaderHidden(true);
    l3->addWidget(m_groups);
    auto *l3b = new QHBoxLayout;
    auto *expand = named(new QPushButton(QStringLiteral("+")), "ButtonExpand");
    auto *collapse = named(new QPushButton(QStringLiteral("-")), "ButtonCollapse");
    auto *button3 = named(new QPushButton(QStringLiteral("Weiter")), "Button3");
    l3b->addWidget(expand);
    l3b->addWidget(collapse);
    l3b->addStretch();
    l3b->addWidget(button3);
    l3->addLayout(l3b);
    connect(expand, &QPushButton::clicked, this, [this] { GroupTreeView::expandAll(m_groups); });
    connect(collapse, &QPushButton::clicked, this,
            [this] { GroupTreeView::collapseAll(m_groups); });
    connect(button3, &QPushButton::clicked, this, &Timport::Button3Click);

    // Page 4: import.
    auto *p4 = named(new QWidget, "AdvTabSheet4");
    auto *l4 = new QGridLayout(p4);
    m_total = named(new QLabel(QStringLiteral("0")), "Label33");
    m_counter = named(new QLabel(QStringLiteral("0")), "Label32");
    m_action = named(new QLabel, "Label42");
    m_progress = named(new QProgressBar, "ProgressBar1");
    l4->addWidget(new QLabel(QStringLiteral("Datensätze:")), 0, 0);
    auto *counts = new QHBoxLayout;
    counts->addWidget(m_counter);
    counts->addWidget(new QLabel(QStringLiteral("/")));
    counts->addWidget(m_total);
    counts->addStretch();
    l4->addLayout(counts, 0, 1);
    l4->addWidget(new QLabel(QStringLiteral("Status:")), 1, 0);
    l4->addWidget(m_progress, 1, 1);
    l4->addWidget(new QLabel(QStringLiteral("Aktion:")), 2, 0);
    l4->addWidget(m_action, 2, 1);
    l4->setRowStretch(3, 1);
    m_import = named(new QPushButton(QStringLiteral("Importieren")), "buttonImport");
    m_cancelButton = named(new QPushButton(QStringLiteral("Abbrechen")), "buttonCancel");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_import);
    buttons->addWidget(m_cancelButton);
    l4->addLayout(buttons, 4, 0, 1, 2);
    connect(m_import, &QPushButton::clicked, this, &Timport::buttonImportClick);
    connect(m_cancelButton, &QPushButton::clicked, this, &Timport::buttonCancelClick);

    // The sheets in their numbering; the wizard runs 1 → 3 → 2 → 4.
    m_pages->addWidget(p2);
    m_pages->addWidget(p3);
    m_pages->addWidget(p4);
    resize(560, 620);
}

void Timport::setRowCount(int columns)
{
    columns = qMax(30, columns);
    while (m_labels.size() > columns) {
        delete m_labels.takeLast();
        delete m_combos.takeLast();
    }
    if (m_labels.size() == columns)
        return;
    const QStringList captions =
        DelimitedText::entryCaptions(m_list ? m_list->settings() : nullptr);
    for (int k = int(m_labels.size()) + 1; k <= columns; ++k) {
        auto *label = new QLabel(translate("stringNotAssigned", "nicht zugeordnet"));
        label->setObjectName(
            (k <= 30 ? QStringLiteral("Label%1") : QStringLiteral("ColumnLabel%1")).arg(k));
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *combo = new QComboBox;
        combo->setObjectName(
            (k <= 30 ? QStringLiteral("ComboBox%1") : QStringLiteral("ColumnCombo%1")).arg(k));
        combo->addItems(captions);
        m_mappingGrid->addWidget(label, k - 1, 0);
        m_mappingGrid->addWidget(combo, k - 1, 1);
        m_labels << label;
        m_combos << combo;
    }
}

int Timport::showWizard()
{
    // The list is loaded again afterwards: a contact being edited is stored (or dropped) first.
    if (m_list && m_list->isOpen() && !askStorePending(m_list, parentWidget()))
        return QDialog::Rejected;
    setRowCount(30);
    for (QComboBox *c : m_combos)
        c->setCurrentIndex(0);
    for (QLabel *l : m_labels)
        l->setText(translate("stringNotAssigned", "nicht zugeordnet"));
    m_file.clear();
    m_progress->setValue(0);
    m_counter->setText(QStringLiteral("0"));
    m_action->clear();
    m_import->setEnabled(true);
    setPage(1);
    return exec();
}

int Timport::page() const
{
    return m_pages->currentIndex() + 1;
}

void Timport::setPage(int page)
{
    m_pages->setCurrentIndex(page - 1);
}

QChar Timport::separator() const
{
    const QString s = m_separator->text();
    return s.isEmpty() ? QLatin1Char(',') : s.at(0);
}

void Timport::browse(QLineEdit *edit, const QString &filter)
{
    const QString name = Dialogs::getOpenFileName(
        this, QStringLiteral("Datei öffnen"),
        folderOf(m_list ? m_list->settings() : nullptr, Keys::ImportPath), filter);
    if (name.isEmpty())
        return;
    edit->setText(name);
    if (edit == m_fileName)
        fileChosen();
}

void Timport::fileChosen()
{
    // Proposes the separator and the encoding the file seems to use; the user may change both.
    DelimitedFile probe;
    QString error;
    if (m_fileName->text().isEmpty())
        return;
    if (!probe.load(m_fileName->text(), QStringLiteral("auto"), &error)) {
        // The bytes leave the encoding open: "auto" reports why when the file is read.
        m_encoding->setCurrentIndex(0);
        return;
    }
    const QString encoding = probe.detectedEncoding();
    const int index = m_encoding->findText(encoding, Qt::MatchFixedString);
    if (index >= 0)
        m_encoding->setCurrentIndex(index);
    else
        m_encoding->setEditText(encoding);
    const QChar separator = probe.detectedSeparator();
    m_separator->setText(separator);
    m_quoted->setChecked(probe.text().contains(probe.detectedEnclosing(separator)));
}

void Timport::Button1Click()
{
    if (m_outlook->isChecked()) {
        importMailProgram();
        return;
    }
    if (m_vcard->isChecked()) {
        if (m_vcardName->text().isEmpty()) {
            Dialogs::warning(
                this, translate("messageIndicateVcard", "Bitte geben Sie eine vcf-Datei an!"));
            return;
        }
        importVCard();
        return;
    }
    const QString fileName = m_fileName->text();
    if (fileName.isEmpty()) {
        Dialogs::warning(this, translate("messageIndicateFile", "Bitte geben Sie eine Datei an!"));
        return;
    }
    Settings *settings = m_list ? m_list->settings() : nullptr;
    if (settings)
        settings->setText(Keys::ImportPath, QFileInfo(fileName).absolutePath());
    QString error;
    if (!m_file.load(fileName, m_encoding->currentText(), &error)) {
        Dialogs::error(this, error);
        return;
    }
    // The enclosing character is the one the fields show (an export may use another than ").
    m_file.setDialect(separator(), m_quoted->isChecked(), m_file.detectedEnclosing(separator()));
    m_total->setText(QString::number(m_file.count() - (m_ignoreFirst->isChecked() ? 1 : 0)));
    const int columns = m_file.columnCount();
    if (columns < 0) {
        Dialogs::warning(this, DelimitedText::tooManyColumnsMessage());
        return;
    }
    const QStringList first = m_file.fields(0);
    setRowCount(columns);
    for (QComboBox *c : std::as_const(m_combos))
        c->setCurrentIndex(0);
    for (QLabel *l : std::as_const(m_labels))
        l->setText(translate("stringNotAssigned", "nicht zugeordnet"));
    m_maxDataset = m_file.count() - 1;
    m_proposal = DelimitedText::proposeMapping(first, settings);
    showDataset(0);
    try {
        GroupTreeView::fill(m_groups, m_list->data()->FillGroupTree(true), true);
    } catch (const DbError &e) {
        Dialogs::error(this, e.text());
        return;
    }
    setPage(3);
}

void Timport::showDataset(int index)
{
    m_currentDataset = index;
    const QStringList fields = m_file.fields(index);
    for (int k = 1; k < fields.size() && k <= m_labels.size(); ++k)
        m_labels[k - 1]->setText(previewText(fields[k]));
}

void Timport::Button3Click()
{
    Settings *settings = m_list ? m_list->settings() : nullptr;
    QList<int> mapping =
        DelimitedText::parseMapping(settings ? settings->text(Keys::Icb) : QString());
    // A first line of known field names is a header: its mapping is proposed and the line
    // itself is not imported. Otherwise the last mapping is offered again.
    const int known = int(m_proposal.size() - m_proposal.count(0));
    const int fields = int(m_file.fields(0).size()) - 1;
    if (known >= 2 || (known == 1 && fields == 1)) {
        mapping = m_proposal;
        m_ignoreFirst->setChecked(true);
    }
    for (int k = 0; k < m_combos.size(); ++k)
        m_combos[k]->setCurrentIndex(mapping.value(k, 0));
    setPage(2);
}

void Timport::Button5Click()
{
    QList<int> mapping;
    for (QComboBox *c : m_combos)
        mapping << c->currentIndex();
    if (m_list && m_list->settings())
        m_list->settings()->setText(Keys::Icb, DelimitedText::storeMapping(mapping));
    m_total->setText(QString::number(m_file.count() - (m_ignoreFirst->isChecked() ? 1 : 0)));
    setPage(4);
}

void Timport::buttonImportClick()
{
    importTextFile();
}

void Timport::buttonCancelClick()
{
    if (m_running) {
        m_cancel = true;
        return;
    }
    reject();
}

void Timport::importTextFile()
{
    QList<int> mapping;
    for (QComboBox *c : m_combos)
        mapping << c->currentIndex();
    const bool skipFirst = m_ignoreFirst->isChecked();
    const int first = skipFirst ? 1 : 0;
    const int total = qMax(0, m_file.count() - first);
    m_action->setText(translate("messagePrepareImport", "Adressen für den Import vorbereiten."));
    m_progress->setRange(0, qMax(1, total));
    m_progress->setValue(0);
    m_import->setEnabled(false);
    m_running = true;
    m_cancel = false;

    ContactImport::Options options;
    options.groupIds = GroupTreeView::checkedIds(m_groups);
    options.progress = [this](qint64 done) {
        m_counter->setText(QString::number(done));
        m_progress->setValue(int(done));
        QApplication::processEvents();
        return !m_cancel;
    };
    m_action->setText(translate("messageImport", "Adressen in die Datenbank importieren."));
    const ContactImport::Result r =
        ContactImport::importText(*m_list->data(), m_file, mapping, skipFirst, options);
    m_running = false;
    if (r.cancelled) {
        m_action->setText(r.error);
        m_import->setEnabled(true);
        Dialogs::information(this,
                             translate("messageImportCancelled", "Der Import wurde abgebrochen."));
        return;
    }
    QString text;
    if (r.ok) {
        m_action->setText(translate("messageImportGrouping", "Adressen gruppieren."));
        text = translate("messageImportSuccess", "Der Import der Adressen war erfolgreich.");
        if (r.grouped)
            text += QLatin1Char(' ') + translate("messageGroupingSuccess",
                                                 "Die Kontakte wurden erfolgreich kategorisiert.");
        if (!r.skippedColumns.isEmpty())
            text += QLatin1Char('\n') +
                    DelimitedText::skippedColumnsMessage(
                        r.skippedColumns, skipFirst ? m_file.fields(0) : QStringList());
    } else {
        text = r.error;
    }
    Dialogs::information(this, text);
    accept();
}

void Timport::importVCard()
{
    TvCard card;
    QString error;
    if (!card.InsertFromFile(m_vcardName->text(), &error)) {
        Dialogs::error(this, error);
        return;
    }
    if (card.vContacts.isEmpty()) {
        Dialogs::warning(this,
                         translate("messageVcardEmpty", "Die vCard-Datei enthält keinen Kontakt."));
        return;
    }
    const ContactImport::Result r = ContactImport::importVCards(*m_list->data(), card.vContacts);
    if (!r.ok) {
        Dialogs::error(this, r.error);
        return;
    }
    Dialogs::information(this, r.ids.size() == 1
                                   ? translate("messageImportContactSuccess",
                                               "Der Kontakt wurde erfolgreich importiert!")
                                   : translate("messageImportContactsSuccess",
                                               "%1 Kontakte wurden erfolgreich importiert!")
                                         .arg(r.ids.size()));
    accept();
}

void Timport::importMailProgram()
{
    auto source = mailProgramContacts();
    QList<TAdressRecord> records;
    QString error;
    if (!source->readContacts(&records, &error)) {
        Dialogs::error(this, error);
        reject();
        return;
    }
    for (int i = 0; i < records.size(); ++i)
        ContactImport::importContact(*m_list->data(), records[i], i + 1);
    Dialogs::information(this, translate("messageImportAvailableContactsSuccess",
                                         "Die verfügbaren Kontakte wurden importiert!"));
    accept();
}

void Timport::done(int result)
{
    if (m_running) {
        m_cancel = true;
        return;
    }
    m_fileName->clear();
    m_vcardName->clear();
    m_file.clear();
    QDialog::done(result);
    if (m_list && m_list->data() && m_list->data()->isConnected()) {
        try {
            m_list->reload();
        } catch (const DbError &e) {
            Dialogs::error(parentWidget(), e.text());
        }
    }
}

void Timport::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    const QStringList captions =
        DelimitedText::entryCaptions(m_list ? m_list->settings() : nullptr);
    for (QComboBox *combo : std::as_const(m_combos))
        for (int i = 0; i < combo->count() && i < captions.size(); ++i)
            combo->setItemText(i, captions.at(i));
}

/*
 * Runs the import wizard for delimited text, a vCard file or the mail program's contacts. The last
 * two are imported straight from the first page; text goes on through groups and field mapping to
 * the import page. m_file holds the loaded text until the window closes and the later pages read
 * from it, so it must be loaded and given its dialect first. m_labels and m_combos are parallel
 * lists, one row per file column. While a text import runs, m_running turns closing into a cancel
 * request that the progress callback picks up; closing reloads the contact list.
 */
#include "importForm.h"
#include "ui_importForm.h"

#include "base/textEncoding.h"
#include "contactImport.h"
#include "contactSource.h"
#include "store/vCard.h"

#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/windowLocalizer.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "store/groupTreeView.h"
#include "store/recordCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// What the mapping preview shows of a value: its first line, cut to a length a label lays out
// at once. A value of megabytes on one line would take the window's text layout seconds; the
// imported value stays whole.
QString previewText(const QString &value)
{
    constexpr qsizetype Shown = 200;
    qsizetype end = 0;
    const qsizetype n = value.size();
    // The scan may go one past the limit, which tells a line that just fits from a longer one: 200
    // characters end at 200 and are shown whole, 201 without a break end at 201 and are cut to
    // 200. The rest of a huge value is not looked at.
    while (end < n && end <= Shown && value.at(end) != u'\r' && value.at(end) != u'\n')
        ++end;
    if (end > Shown)
        return value.left(Shown) + QStringLiteral("…");
    return end < n ? value.left(end) + QStringLiteral(" …") : value;
}

// The folder a file dialog starts in: the stored one, or the desktop when there are no settings or
// nothing is stored yet.
QString folderOf(const Settings *settings, const SettingKey &key)
{
    const QString stored = settings ? settings->text(key) : QString();
    return stored.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                            : stored;
}
} // namespace

Timport::Timport(ContactList *list, QWidget *parent)
    : QDialog(parent), m_list(list), m_ui(std::make_unique<Ui::Timport>())
{
    m_ui->setupUi(this);
    QFont f = m_ui->LabelHeadline->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    m_ui->LabelHeadline->setFont(f);
    m_pages = m_ui->AdvPageControl1;
    m_outlook = m_ui->RadioButton1;
    m_text = m_ui->RadioButton2;
    m_vcard = m_ui->RadioButton3;
    m_fileName = m_ui->AdvFileNameEdit1;
    m_vcardName = m_ui->AdvFileNameEdit2;
    m_separator = m_ui->Edit1;
    m_quoted = m_ui->CheckBox1;
    // "auto" takes what the bytes say and refuses a file they leave unclear; any code page name
    // iconv knows may be typed in.
    m_encoding = m_ui->ComboBoxEncoding;
    m_ignoreFirst = m_ui->CheckBoxIgnoreFirstRow;
    m_groups = m_ui->grouptree;
    m_mappingGrid = m_ui->layoutMapping;
    m_total = m_ui->Label33;
    m_counter = m_ui->Label32;
    m_action = m_ui->Label42;
    m_progress = m_ui->ProgressBar1;
    m_import = m_ui->buttonImport;
    m_cancelButton = m_ui->buttonCancel;

    // Page 1: source and dialect.
    QString whyNot;
    // An unavailable source stays visible but cannot be chosen; the tooltip gives the reason.
    if (!mailProgramContacts()->available(&whyNot)) {
        m_outlook->setEnabled(false);
        m_outlook->setToolTip(whyNot);
    }
    const QString textFilter = QStringLiteral("Textdateien (*.csv *.txt);;Alle Dateien (*)");
    const QString vcardFilter = QStringLiteral("vCard-Dateien (*.vcf);;Alle Dateien (*)");
    connect(m_ui->ButtonBrowse1, &QToolButton::clicked, this,
            [this, textFilter] { browse(m_fileName, textFilter); });
    connect(m_ui->ButtonBrowse2, &QToolButton::clicked, this,
            [this, vcardFilter] { browse(m_vcardName, vcardFilter); });
    connect(m_ui->Button1, &QPushButton::clicked, this, &Timport::Button1Click);
    // editingFinished comes from typing, not from setText, so browse and openFile call fileChosen
    // themselves after setting the name.
    connect(m_fileName, &QLineEdit::editingFinished, this, &Timport::fileChosen);

    // Page 2: mapping, a row per column of the file.
    setRowCount(30);
    // The preview labels show the file's values; the mapping lists are composed here.
    WindowLocalizer::exclude(this,
                             {QStringLiteral("Label[0-9]"), QStringLiteral("Label[0-9][0-9]"),
                              QStringLiteral("ComboBox[0-9]"), QStringLiteral("ComboBox[0-9][0-9]"),
                              QStringLiteral("ColumnLabel[0-9]+"),
                              QStringLiteral("ColumnCombo[0-9]+"), QStringLiteral("LabelOf")});
    // The two arrow buttons stop at the first and the last record, so showDataset gets an index
    // from 0 to m_maxDataset.
    connect(m_ui->SpeedButton1, &QToolButton::clicked, this, [this] {
        if (m_currentDataset > 0)
            showDataset(m_currentDataset - 1);
    });
    connect(m_ui->SpeedButton2, &QToolButton::clicked, this, [this] {
        if (m_currentDataset < m_maxDataset)
            showDataset(m_currentDataset + 1);
    });
    connect(m_ui->Button5, &QPushButton::clicked, this, &Timport::Button5Click);

    // Page 3: groups.
    connect(m_ui->ButtonExpand, &QPushButton::clicked, this,
            [this] { GroupTreeView::expandAll(m_groups); });
    connect(m_ui->ButtonCollapse, &QPushButton::clicked, this,
            [this] { GroupTreeView::collapseAll(m_groups); });
    connect(m_ui->Button3, &QPushButton::clicked, this, &Timport::Button3Click);

    // Page 4: import. The sheets are in their numbering; the wizard runs 1 → 3 → 2 → 4.
    connect(m_import, &QPushButton::clicked, this, &Timport::buttonImportClick);
    connect(m_cancelButton, &QPushButton::clicked, this, &Timport::buttonCancelClick);
}

Timport::~Timport() = default;

// Brings the mapping page to one row per column, but at least 30: 12 columns give 30 rows, 45 give
// 45, and a following file of 12 removes the last 15 again. Rows that remain keep their text and
// selection, so callers reset them afterwards.
void Timport::setRowCount(int columns)
{
    columns = qMax(30, columns);
    // Label and box are removed in pairs to keep both lists equally long; deleting a widget also
    // takes it out of the grid.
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
        // From row 31 on the object names change their prefix. Both forms are in the list excluded
        // from the window's translation, and a new name pattern would have to be added there.
        label->setObjectName(
            (k <= 30 ? QStringLiteral("Label%1") : QStringLiteral("ColumnLabel%1")).arg(k));
        // Plain text, so that a value from the file that looks like markup is shown as it is
        // written.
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

// Runs the wizard modally and returns its result; it also counts as rejected when a pending edit
// keeps it from starting.
int Timport::showWizard()
{
    if (!prepare())
        return QDialog::Rejected;
    return exec();
}

// Starts the wizard with a file already filled in and returns while it is still open. True means
// that the window was shown, not that anything was imported.
bool Timport::openFile(const QString &fileName)
{
    if (!prepare())
        return false;
    QFile file(fileName);
    // The first 4096 bytes decide between vCard and text. A file that cannot be opened is treated
    // as text, and the error appears when the first page loads it.
    const bool vCard =
        file.open(QIODevice::ReadOnly) && ContactImport::looksLikeVCard(file.read(4096));
    if (vCard) {
        m_vcard->setChecked(true);
        m_vcardName->setText(fileName);
    } else {
        m_text->setChecked(true);
        m_fileName->setText(fileName);
        fileChosen();
    }
    open();
    return true;
}

bool Timport::prepare()
{
    // The list is loaded again afterwards: a contact being edited is stored (or dropped) first.
    if (m_list && m_list->isOpen() && !askStorePending(m_list, parentWidget()))
        return false;
    // The window may be shown more than once, so rows added for a wide file and the choices made
    // for it are undone here.
    setRowCount(30);
    for (QComboBox *c : m_combos)
        c->setCurrentIndex(0);
    for (QLabel *l : m_labels)
        l->setText(translate("stringNotAssigned", "nicht zugeordnet"));
    m_file.clear();
    m_progress->setValue(0);
    m_counter->setText(QStringLiteral("0"));
    m_action->clear();
    // A finished text import leaves the button disabled, so it has to be enabled for the next run.
    m_import->setEnabled(true);
    setPage(1);
    return true;
}

// Pages count from 1 in this class, while the page widget counts from 0; page and setPage do the
// conversion.
int Timport::page() const
{
    return m_pages->currentIndex() + 1;
}

void Timport::setPage(int page)
{
    m_pages->setCurrentIndex(page - 1);
}

// The first character typed, or a comma when the field is empty.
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
    // This probe is separate from m_file: it serves for the proposals alone, and the file is
    // loaded again with the encoding finally chosen.
    if (!probe.load(m_fileName->text(), QStringLiteral("auto"), &error)) {
        // The bytes leave the encoding open: "auto" reports why when the file is read.
        m_encoding->setCurrentIndex(0);
        return;
    }
    const QString encoding = probe.detectedEncoding();
    const int index = m_encoding->findText(encoding, Qt::MatchFixedString);
    // An encoding missing from the list is entered as text, which the editable box passes on like
    // a listed one.
    if (index >= 0)
        m_encoding->setCurrentIndex(index);
    else
        m_encoding->setEditText(encoding);
    const QChar separator = probe.detectedSeparator();
    m_separator->setText(separator);
    // Quoting is proposed as soon as the detected enclosing character occurs anywhere in the text.
    m_quoted->setChecked(probe.text().contains(probe.detectedEnclosing(separator)));
}

// Leaves the first page by the chosen source. For text it loads the file and prepares the later
// pages; an error on the way returns before setPage, so the user stays here and can correct the
// input.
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
    // Remembered before loading, so the folder is kept even if the file turns out to be
    // unreadable.
    if (settings)
        settings->setText(Keys::ImportPath, QFileInfo(fileName).absolutePath());
    QString error;
    if (!m_file.load(fileName, m_encoding->currentText(), &error)) {
        Dialogs::error(this, error);
        return;
    }
    // The enclosing character is the one the fields show (an export may use another than ").
    m_file.setDialect(separator(), m_quoted->isChecked(), m_file.detectedEnclosing(separator()));
    // A header line is not counted as a contact: 101 records with the box checked show 100.
    m_total->setText(QString::number(m_file.count() - (m_ignoreFirst->isChecked() ? 1 : 0)));
    // A negative count is the sign for too many columns; it has to be caught before setRowCount,
    // which would raise it to 30.
    const int columns = m_file.columnCount();
    if (columns < 0) {
        Dialogs::warning(this, DelimitedText::tooManyColumnsMessage());
        return;
    }
    const QStringList first = m_file.fields(0);
    setRowCount(columns);
    // setRowCount keeps existing rows, so selections and previews of a file loaded earlier are
    // cleared here.
    for (QComboBox *c : std::as_const(m_combos))
        c->setCurrentIndex(0);
    for (QLabel *l : std::as_const(m_labels))
        l->setText(translate("stringNotAssigned", "nicht zugeordnet"));
    m_maxDataset = m_file.count() - 1;
    // Kept until Button3Click, which decides whether the first record is a header.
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
    // fields[0] is not a column of the file; field k belongs to row k - 1, so fields[1] is shown
    // in the first label.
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
    // Rows beyond the end of the mapping get 0, not assigned, as when a file has more columns than
    // the stored mapping.
    for (int k = 0; k < m_combos.size(); ++k)
        m_combos[k]->setCurrentIndex(mapping.value(k, 0));
    setPage(2);
}

// Stores the mapping for the next import and counts again, because the header box may have changed
// since the file was loaded.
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

// During an import the click only raises the flag; the window stays until the import has returned.
void Timport::buttonCancelClick()
{
    if (m_running) {
        m_cancel = true;
        return;
    }
    reject();
}

// Imports m_file with the mapping and the checked groups. The import runs within this call, and
// the window stays responsive only through the progress callback.
void Timport::importTextFile()
{
    QList<int> mapping;
    for (QComboBox *c : m_combos)
        mapping << c->currentIndex();
    const bool skipFirst = m_ignoreFirst->isChecked();
    const int first = skipFirst ? 1 : 0;
    const int total = qMax(0, m_file.count() - first);
    m_action->setText(translate("messagePrepareImport", "Adressen für den Import vorbereiten."));
    // The range ends at 1 at least, because a progress bar from 0 to 0 shows a busy animation
    // instead of a position.
    m_progress->setRange(0, qMax(1, total));
    m_progress->setValue(0);
    // The callback below handles events, so without this a second click could start another import
    // inside the running one.
    m_import->setEnabled(false);
    m_running = true;
    m_cancel = false;

    ContactImport::Options options;
    options.groupIds = GroupTreeView::checkedIds(m_groups);
    options.progress = [this](qint64 done) {
        m_counter->setText(QString::number(done));
        m_progress->setValue(int(done));
        // Delivers waiting clicks and repaints. A click on cancel sets m_cancel here, and the
        // return value then tells the import to stop.
        QApplication::processEvents();
        return !m_cancel;
    };
    m_action->setText(translate("messageImport", "Adressen in die Datenbank importieren."));
    const ContactImport::Result r =
        ContactImport::importText(*m_list->data(), m_file, mapping, skipFirst, options);
    // Must be reset before accept, since done refuses to close while it is set.
    m_running = false;
    // After a cancel the wizard stays on this page with the button enabled again, so the import
    // can be started anew.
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
        // Skipped columns can be named from the header line; without one an empty list is passed,
        // as the first record is then data.
        if (!r.skippedColumns.isEmpty())
            text += QLatin1Char('\n') +
                    DelimitedText::skippedColumnsMessage(
                        r.skippedColumns, skipFirst ? m_file.fields(0) : QStringList());
    } else {
        text = r.error;
    }
    // Success and failure both end here: the message is shown and the window closes.
    Dialogs::information(this, text);
    accept();
}

void Timport::importVCard()
{
    const ContactImport::Result r =
        ContactImport::importVCardFile(*m_list->data(), m_vcardName->text());
    // A failed import leaves the window open, so another file can be chosen.
    if (!r.ok) {
        Dialogs::error(this, r.error);
        return;
    }
    // The singular text is for exactly one id; 0 and 2 both take the text with the number.
    QString text = r.ids.size() == 1 ? translate("messageImportContactSuccess",
                                                 "Der Kontakt wurde erfolgreich importiert!")
                                     : translate("messageImportContactsSuccess",
                                                 "%1 Kontakte wurden erfolgreich importiert!")
                                           .arg(r.ids.size());
    // Cards whose UID named a stored contact updated it instead of adding it again.
    if (r.updated > 0)
        text += QLatin1Char(' ') +
                translate("messageImportUpdatedCount", "%1 Kontakte wurden aktualisiert.")
                    .arg(r.updated);
    Dialogs::information(this, text);
    accept();
}

void Timport::importMailProgram()
{
    auto source = mailProgramContacts();
    QList<TAdressRecord> records;
    QString error;
    // If the contacts cannot be read, the wizard closes, unlike the vCard import, which stays open
    // after an error.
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

// The end of each way out, Escape and the window's close button included. During an import it
// returns without calling QDialog::done, so the window and m_file outlive the running loop.
void Timport::done(int result)
{
    if (m_running) {
        m_cancel = true;
        return;
    }
    // Clears the names and frees the loaded text, so the next showing starts empty.
    m_fileName->clear();
    m_vcardName->clear();
    m_file.clear();
    QDialog::done(result);
    // Reloaded after a rejected wizard too. The window is already hidden by then, so an error is
    // shown over its parent.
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
    // Texts are replaced in place, which keeps each box's selection; clearing and refilling would
    // lose the mapping chosen so far.
    for (QComboBox *combo : std::as_const(m_combos))
        for (int i = 0; i < combo->count() && i < captions.size(); ++i)
            combo->setItemText(i, captions.at(i));
}

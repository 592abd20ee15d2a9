/*
 * Runs the print dialog from stored settings to a finished report. fill loads the layouts, fonts,
 * sender and receiver text into the widgets, and the change handlers keep the position grid and
 * the execute button in step with the choice. buttonExecuteClick has prepare build a data set and
 * its variables from the open tab, closes the dialog and hands the result to the preview. Closing
 * passes through done, which writes the widgets' state back before the window goes. The layout
 * lists, fonts and m_templateRead are filled in by fill, so it has to run before the dialog is
 * shown.
 */
#include "reportForm.h"

#include "reportPreview.h"
#include "ui_reportForm.h"

#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "base/windowLocalizer.h"
#include "platform/desktop.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"

#include <QFontDialog>
#include <QHeaderView>
#include <QUrl>

namespace {
// Bold and italic count as set only when the stored number is exactly 1, the value storeFont
// writes. The size is read with the bounds 1 and 400, because setPointSize needs a value above
// zero.
QFont storedFont(const Settings &s, const SettingKey &name, const SettingKey &size,
                 const SettingKey &bold, const SettingKey &italic)
{
    QFont font(s.text(name));
    font.setPointSize(s.integer(size, 1, 400));
    font.setBold(s.integer(bold) == 1);
    font.setItalic(s.integer(italic) == 1);
    return font;
}

void storeFont(Settings &s, const QFont &font, const SettingKey &name, const SettingKey &size,
               const SettingKey &bold, const SettingKey &italic)
{
    s.setText(name, font.family());
    // Rounds to whole points: 10.5 gives int(11.0) = 11 and 9.4 gives int(9.9) = 9. A font set in
    // pixels reports -1 as its point size, which ends as 0 here and is raised to 1, the lowest
    // size storedFont asks for.
    s.setInteger(size, std::max(1, int(font.pointSizeF() + 0.5)));
    s.setInteger(bold, font.bold() ? 1 : 0);
    s.setInteger(italic, font.italic() ? 1 : 0);
}
} // namespace

Treport::Treport(ContactList *list, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Treport>()), m_list(list)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("Treport"));
    // Layout names, the grid's "---" and the error line come from data.
    WindowLocalizer::exclude(this,
                             {QStringLiteral("ComboBoxReport"), QStringLiteral("ComboBoxLabel"),
                              QStringLiteral("GridPositions"), QStringLiteral("LabelGridError"),
                              QStringLiteral("EditTitle"), QStringLiteral("EditSender"),
                              QStringLiteral("MemoReceiver")});
    m_ui->GridPositions->horizontalHeader()->hide();
    m_ui->GridPositions->verticalHeader()->hide();
    m_ui->GridPositions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ui->GridPositions->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ui->GridPositions->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_ui->LabelGridError->hide();
    // The handlers are connected after setupUi, so building the widgets does not run them. The
    // constructor leaves the lists unfilled and the grid unbuilt; that is left to fill.
    connect(m_ui->ComboBoxLabel, &QComboBox::currentIndexChanged, this,
            [this] { ComboBoxLabelChange(); });
    connect(m_ui->ComboBoxReport, &QComboBox::currentIndexChanged, this,
            [this] { updateExecute(); });
    connect(m_ui->PageControl1, &QTabWidget::currentChanged, this, [this] { updateExecute(); });
    connect(m_ui->buttonExecute, &QPushButton::clicked, this, [this] { buttonExecuteClick(); });
    // reject also ends in done, so Cancel keeps the changed fonts, sender and receiver text just
    // as printing does.
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->ButtonSenderFont, &QPushButton::clicked, this,
            [this] { chooseFont(m_senderFont); });
    connect(m_ui->ButtonReceiverFont, &QPushButton::clicked, this,
            [this] { chooseFont(m_receiverFont); });
}

// Defined here because destroying m_ui needs the complete Ui::Treport, which the header only
// declares.
Treport::~Treport() = default;

void Treport::toolButtonPrintClick()
{
    fill();
    exec();
}

void Treport::fill()
{
    Settings &s = *m_list->settings();
    const ReportLayouts::List layouts = ReportLayouts::scan(folders().reports);
    {
        // Clearing and refilling the boxes changes their index, and each change would rebuild the
        // grid or update the button from a half-filled dialog. The blockers last to the end of
        // this block, so the handlers' work is done by hand below.
        const QSignalBlocker blockReport(m_ui->ComboBoxReport);
        const QSignalBlocker blockLabel(m_ui->ComboBoxLabel);
        m_ui->ComboBoxReport->clear();
        m_ui->ComboBoxLabel->clear();
        m_ui->ComboBoxReport->addItems(layouts.reports);
        m_ui->ComboBoxLabel->addItems(layouts.labels);
        const int report = s.integer(Keys::Report);
        const int label = s.integer(Keys::Label);
        // The settings hold an index into the scanned list. One that no longer fits falls back to
        // the first entry: a stored 4 with three layouts gives 0. With an empty list the box stays
        // without a selection.
        m_ui->ComboBoxReport->setCurrentIndex(
            report >= 0 && report < layouts.reports.size() ? report : 0);
        m_ui->ComboBoxLabel->setCurrentIndex(label >= 0 && label < layouts.labels.size() ? label
                                                                                         : 0);
    }
    // Needed because the label box was blocked above: without this call the grid would still show
    // the positions of the layout chosen earlier.
    ComboBoxLabelChange();
    m_ui->EditTitle->setText(s.text(Keys::ReportTitle));
    m_senderFont = storedFont(s, Keys::LabelSFontName, Keys::LabelSFontSize, Keys::LabelSFontBold,
                              Keys::LabelSFontItalic);
    m_receiverFont = storedFont(s, Keys::LabelRFontName, Keys::LabelRFontSize, Keys::LabelRFontBold,
                                Keys::LabelRFontItalic);
    m_ui->EditSender->setText(SenderLine::decode(s.text(Keys::LabelSender)));
    // After a failed read both m_templateRead and the text box are empty. FormClose then sees no
    // change and leaves the file alone unless the user has typed something.
    try {
        m_templateRead = ReceiverTemplate::read(folders().data + QStringLiteral("template.txt"));
    } catch (const ReportError &e) {
        // The dialog opens all the same; the receiver text starts empty.
        m_templateRead.clear();
        Dialogs::warning(this, e.text());
    }
    m_ui->MemoReceiver->setPlainText(m_templateRead);
    if (s.exists(Keys::ReportReport))
        s.ini().deleteKey(QString::fromLatin1(Keys::ReportReport.section), Keys::ReportReport.key);
    // Only the first fill selects the labels tab; later ones keep the tab the user last had open.
    if (!m_shownBefore)
        m_ui->PageControl1->setCurrentWidget(m_ui->TabSheetLabels);
    m_shownBefore = true;
    // The report box was blocked while it was filled, so the button is brought up to date once
    // more when both lists and the tab are settled.
    updateExecute();
}

void Treport::ComboBoxLabelChange()
{
    QTableWidget *grid = m_ui->GridPositions;
    int columns = 0;
    int positions = 0;
    // The sheet's columns and positions come from the layout's name alone. m_gridValid keeps the
    // outcome for updateExecute, which must be called after it changes, on both ways out of this
    // method.
    m_gridValid =
        ReportLayouts::labelGrid(m_ui->ComboBoxLabel->currentText(), &columns, &positions);
    grid->clear();
    if (!m_gridValid) {
        grid->setColumnCount(0);
        grid->setRowCount(0);
        m_ui->LabelGridError->setText(
            m_ui->ComboBoxLabel->count() == 0
                ? translate("messageReportNoLabels",
                            "Im Ordner reports gibt es kein Etikettenlayout (v3l_ im Namen).")
                : translate("messageReportLabelName",
                            "Der Name des Etikettenlayouts nennt keine gültige Spalten- und "
                            "Positionszahl (v3l_, Spalten, Trennzeichen, Positionen)."));
        m_ui->LabelGridError->show();
        updateExecute();
        return;
    }
    m_ui->LabelGridError->hide();
    grid->setColumnCount(columns);
    // Rounds up so that an incomplete last row gets its own line: 8 positions in 3 columns give (8
    // + 2) / 3 = 3 rows. Position 7 then lands in row 2, column 1, and the ninth cell is filler. A
    // valid grid must have at least one column, as columns is the divisor here and below.
    grid->setRowCount((positions + columns - 1) / columns);
    for (int i = 0; i < positions; ++i) {
        auto *item = new QTableWidgetItem(QStringLiteral("---"));
        item->setTextAlignment(Qt::AlignCenter);
        grid->setItem(i / columns, i % columns, item);
    }
    // Cells past the last position of an incomplete last row cannot be chosen.
    for (int i = positions; i < grid->rowCount() * columns; ++i) {
        auto *item = new QTableWidgetItem();
        item->setFlags(Qt::NoItemFlags);
        grid->setItem(i / columns, i % columns, item);
    }
    // Chooses the first position, so that printing without touching the grid leaves no label
    // empty.
    grid->setCurrentCell(0, 0);
    updateExecute();
}

void Treport::updateExecute()
{
    // Each tab has its own condition: labels need a layout name that yields a grid, a report needs
    // at least one layout in the list.
    const bool labels = m_ui->PageControl1->currentWidget() == m_ui->TabSheetLabels;
    m_ui->buttonExecute->setEnabled(labels ? m_gridValid : m_ui->ComboBoxReport->count() > 0);
}

// font refers to the member itself, so the choice takes effect for the next prepare at once and
// reaches the settings when the dialog closes. Cancelling the font dialog leaves it untouched.
void Treport::chooseFont(QFont &font)
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, this);
    if (ok)
        font = chosen;
}

ReportVariables::Input Treport::variableInput() const
{
    ReportVariables::Input in;
    // The current contact as the form shows it: typed text is handed to the model first.
    m_list->hasPending();
    const int row = m_list->currentRow();
    ContactsModel *model = m_list->model();
    // A row below zero means there is no current contact. Every column then yields a null value
    // and the memo is empty, so the model is not asked for a row it does not have.
    in.contact = Placeholders::contactValues(
        [&](const QString &column) { return row >= 0 ? model->value(row, column) : QVariant(); });
    in.memo = row >= 0 ? model->value(row, QStringLiteral("memo")).toString() : QString();
    in.title = m_ui->EditTitle->text();
    in.reportName = m_ui->ComboBoxReport->currentText();
    in.templateText = m_ui->MemoReceiver->toPlainText();
    in.sender = m_ui->EditSender->text();
    in.senderFont = m_senderFont;
    in.receiverFont = m_receiverFont;
    // prepare sets the member before it calls this for labels. On the report tab it still holds
    // the value from the last label run, or 0.
    in.labeljump = labeljump;
    in.singleLabel = m_ui->CheckBoxSingleLabel->isChecked();
    return in;
}

// The open tab decides what is built. Errors pass through to the caller, and the dialog stays open
// meanwhile, because closing is left to buttonExecuteClick.
PreparedReport Treport::prepare()
{
    const Settings &s = *m_list->settings();
    if (m_ui->PageControl1->currentWidget() == m_ui->TabSheetReport) {
        const QString layout =
            ReportLayouts::fileName(folders().reports, m_ui->ComboBoxReport->currentText());
        ContactsDataSet data(std::make_unique<ContactQueryRows>(m_list));
        return prepareReport(layout, data, ReportVariables::report(variableInput(), s));
    }
    const QModelIndex position = m_ui->GridPositions->currentIndex();
    // Counts the cells before the chosen one, which are the labels to skip: row 2, column 1 of a
    // three-column grid gives 2 * 3 + 1 = 7, so printing starts at the eighth position. It must be
    // set before variableInput and the data set read it.
    labeljump = position.isValid()
                    ? position.row() * m_ui->GridPositions->columnCount() + position.column()
                    : 0;
    std::unique_ptr<ContactRows> rows;
    if (m_ui->CheckBoxSingleLabel->isChecked()) {
        // One label, for the current contact as stored.
        QList<ContactRow> one;
        const int row = m_list->currentRow();
        // Without a current contact the list stays empty and the data set gets no contact at all.
        if (row >= 0) {
            ContactRow contact;
            for (const QString &column : LabelDataSet::labelFields())
                contact.insert(column, m_list->model()->value(row, column).toString());
            one.append(contact);
        }
        rows = std::make_unique<ContactRowList>(QStringList(), std::move(one));
    } else {
        rows = std::make_unique<ContactQueryRows>(m_list);
    }
    // The data set takes over the rows, from the single contact or from the whole selection, so
    // both cases share the code from here on.
    LabelDataSet data(std::move(rows), labeljump);
    const QString layout =
        ReportLayouts::fileName(folders().reports, m_ui->ComboBoxLabel->currentText());
    PreparedReport report =
        prepareReport(layout, data, ReportVariables::labels(variableInput(), s));
    // Read after prepareReport, which is what moves the data set through its rows; data itself
    // ends with this method.
    linecount = data.linecount();
    return report;
}

void Treport::buttonExecuteClick()
{
    const bool labels = m_ui->PageControl1->currentWidget() == m_ui->TabSheetLabels;
    // Labels take their lines from the receiver text, so blanks alone count as nothing to print.
    // The click is then ignored without a message, and the dialog stays open.
    if (labels && m_ui->MemoReceiver->toPlainText().trimmed().isEmpty())
        return;
    // A disabled button sends no click, but this method is public and can also be called directly.
    if (!m_ui->buttonExecute->isEnabled())
        return;
    PreparedReport report;
    try {
        report = prepare();
    } catch (const ReportError &e) {
        Dialogs::error(this, e.text());
        return;
    } catch (const DbError &e) {
        Dialogs::error(this, e.text());
        return;
    }
    // Closes only after prepare has succeeded, so after an error the user can correct the choice.
    // accept stores the settings through done before the preview opens, and since this dialog is
    // hidden by then, the preview gets its parent as owner.
    accept();
    if (m_preview)
        m_preview(report);
    else
        ReportPreview(report, parentWidget()).exec();
}

void Treport::menuItemReportDesignerClick()
{
    Desktop::openUrl(QUrl::fromLocalFile(folders().reports).toString());
}

void Treport::done(int result)
{
    // Stores first, while the dialog is still open, so an error about the receiver text appears
    // over it. accept and reject both arrive here.
    FormClose();
    QDialog::done(result);
}

void Treport::FormClose()
{
    Settings &s = *m_list->settings();
    {
        // The batch covers the settings alone and ends with this block, before the receiver text
        // is written to its own file.
        Settings::Batch batch(s);
        // An empty box has index -1. Skipping it keeps the stored choice for a time when the
        // folder holds layouts again.
        if (m_ui->ComboBoxReport->count() > 0)
            s.setInteger(Keys::Report, m_ui->ComboBoxReport->currentIndex());
        if (m_ui->ComboBoxLabel->count() > 0)
            s.setInteger(Keys::Label, m_ui->ComboBoxLabel->currentIndex());
        storeFont(s, m_senderFont, Keys::LabelSFontName, Keys::LabelSFontSize, Keys::LabelSFontBold,
                  Keys::LabelSFontItalic);
        storeFont(s, m_receiverFont, Keys::LabelRFontName, Keys::LabelRFontSize,
                  Keys::LabelRFontBold, Keys::LabelRFontItalic);
        s.setText(Keys::LabelSender, SenderLine::encode(m_ui->EditSender->text()));
    }
    const QString text = m_ui->MemoReceiver->toPlainText();
    if (text == m_templateRead)
        return;
    try {
        ReceiverTemplate::write(folders().data + QStringLiteral("template.txt"), text);
        // Updated only after a successful write, so a text that could not be saved still counts as
        // changed.
        m_templateRead = text;
    } catch (const ReportError &e) {
        Dialogs::error(this, e.text());
    }
}

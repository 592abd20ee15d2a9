/*
 * Lets the user pick a contact field for each of 30 columns and writes the contacts of the current
 * list to a delimited file in that layout. initAll fills the controls from the settings, so it has
 * to run before the window is shown. The export click turns the controls into a mapping, a header
 * line and a dialect and hands these to the CSV writer; if that fails, the window stays open for
 * another try. Closing passes through done, which stores the mapping.
 */
#include "exportForm.h"

#include "base/textEncoding.h"
#include "contactExport.h"
#include "csvExport.h"
#include "delimitedText.h"

#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

Texporter::Texporter(ContactList *list, QWidget *parent) : QDialog(parent), m_list(list)
{
    setObjectName(QStringLiteral("Texporter"));
    setWindowTitle(QStringLiteral("Datensätze exportieren"));
    auto *layout = new QVBoxLayout(this);
    auto *headline = new QLabel(QStringLiteral("Datensätze exportieren"));
    headline->setObjectName(QStringLiteral("LabelHeadline"));
    QFont f = headline->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    headline->setFont(f);
    layout->addWidget(headline);
    layout->addWidget(new QLabel(QStringLiteral("Datenfelder:")));
    auto *grid = new QGridLayout;
    // Fills three columns of ten from top to bottom: k = 12 goes to row 1, column 1, both counted
    // from 0. The box's position in m_combos, k - 1, is also its position in the mapping.
    for (int k = 1; k <= 30; ++k) {
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("ComboBox%1").arg(k));
        grid->addWidget(combo, (k - 1) % 10, (k - 1) / 10);
        m_combos << combo;
    }
    layout->addLayout(grid);
    auto *options = new QGridLayout;
    m_separator = new QLineEdit;
    m_separator->setObjectName(QStringLiteral("Edit1"));
    m_separator->setMaxLength(1);
    m_enclosing = new QLineEdit;
    m_enclosing->setObjectName(QStringLiteral("Edit2"));
    m_enclosing->setMaxLength(1);
    m_encoding = new QComboBox;
    m_encoding->setObjectName(QStringLiteral("ComboBox31"));
    options->addWidget(new QLabel(QStringLiteral("Texttrenner:")), 0, 0);
    options->addWidget(m_separator, 0, 1);
    options->addWidget(new QLabel(QStringLiteral("Feldtrenner:")), 1, 0);
    options->addWidget(m_enclosing, 1, 1);
    options->addWidget(new QLabel(QStringLiteral("Zeichensatz:")), 2, 0);
    options->addWidget(m_encoding, 2, 1);
    options->setColumnStretch(2, 1);
    layout->addLayout(options);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *exportButton = new QPushButton(QStringLiteral("Export"));
    exportButton->setObjectName(QStringLiteral("buttonExport"));
    auto *close = new QPushButton(QStringLiteral("Schließen"));
    close->setObjectName(QStringLiteral("buttonClose"));
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(exportButton, &QPushButton::clicked, this, &Texporter::buttonExportClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void Texporter::initAll()
{
    Settings *settings = m_list ? m_list->settings() : nullptr;
    const QList<int> stored =
        DelimitedText::parseMapping(settings ? settings->text(Keys::Ecb) : QString());
    const QStringList captions = DelimitedText::entryCaptions(settings);
    for (int k = 0; k < 30; ++k) {
        m_combos[k]->clear();
        m_combos[k]->addItems(captions);
        // stored[k] is read without a range check, so the parsed mapping must hold 30 entries even
        // when there is no setting.
        m_combos[k]->setCurrentIndex(stored[k]);
    }
    m_encoding->clear();
    m_encoding->addItems(TextEncoding::exportNames());
    // Without settings both text fields stay as they are and the encoding is the first of its
    // list.
    if (settings) {
        m_separator->setText(settings->text(Keys::IoText).left(1));
        m_enclosing->setText(settings->text(Keys::IoField).left(1));
        // The setting is a position in the list just filled, so reordering the export names would
        // change the meaning of stored choices.
        m_encoding->setCurrentIndex(
            settings->integer(Keys::OutEncoding, 0, TextEncoding::ExportCount - 1));
    }
}

QList<int> Texporter::tmpArray() const
{
    QList<int> out;
    // A box without a selection reports -1; it counts as 0, the empty column.
    for (QComboBox *c : m_combos)
        out << qMax(0, c->currentIndex());
    return out;
}

void Texporter::buttonExportClick()
{
    const QList<int> chosen = tmpArray();
    // Entry 0 is an empty column: 30 zeros leave nothing to write, while one chosen field is
    // enough to go on.
    if (chosen.count(0) == chosen.size()) {
        Dialogs::warning(this, translate("messageExportNoFields",
                                         "Bitte wählen Sie mindestens ein Datenfeld aus."));
        return;
    }
    Settings *settings = m_list->settings();
    QString folder = settings ? settings->text(Keys::ExportPath) : QString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QString fileName = Dialogs::getSaveFileName(this, QStringLiteral("Speichern unter"), folder,
                                                QStringLiteral("csv-Dateien (*.csv)"));
    if (fileName.isEmpty())
        return;
    // A name without an extension gets one: "contacts" becomes "contacts.csv", "contacts.txt"
    // stays.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".csv");
    // Stored before writing, so the folder is offered again even if the export fails below.
    if (settings)
        settings->setText(Keys::ExportPath, QFileInfo(fileName).absolutePath());
    const QChar separator =
        m_separator->text().isEmpty() ? QLatin1Char(';') : m_separator->text().at(0);
    // An empty field gives a null character here, unlike the separator above, which falls back to
    // a semicolon.
    const QChar enclosing = m_enclosing->text().isEmpty() ? QChar() : m_enclosing->text().at(0);
    const QString header = ContactExport::headerLine(chosen, DelimitedText::entryCaptions(settings),
                                                     separator, enclosing);
    const int encoding = qMax(0, m_encoding->currentIndex());
    QString error;
    CsvExport::Outcome outcome;
    try {
        // Written as read, in pieces: memory stays flat whatever the number of contacts.
        if (!CsvExport::writeFile(*m_list->data(), fileName, header, chosen, separator, enclosing,
                                  ContactExport::listFilter(*m_list), encoding, &outcome, &error)) {
            Dialogs::error(this, error);
            return;
        }
    } catch (const DbError &e) {
        Dialogs::error(this, e.text());
        return;
    }
    // Replaced characters do not make the export fail; the count only extends the success message.
    const qsizetype replaced = outcome.replaced;
    QString done = translate("messageDatasetsExport", "Datensätze wurden exportiert.");
    if (replaced > 0)
        done += QLatin1Char(' ') + ContactExport::replacedMessage(replaced, encoding);
    Dialogs::information(this, done);
    accept();
}

// Called for accept and reject alike, so a changed mapping is kept even if nothing was exported.
// The separator, the enclosing character and the encoding are not stored here.
void Texporter::done(int result)
{
    if (m_list && m_list->settings())
        m_list->settings()->setText(Keys::Ecb, DelimitedText::storeMapping(tmpArray()));
    QDialog::done(result);
}

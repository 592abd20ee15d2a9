#include "mergeForm.h"

#include "base/application.h"
#include "base/dateFormat.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/windowLocalizer.h"
#include "delimitedText.h"
#include "store/contactFields.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "ui_mergeForm.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

namespace {
QString columnTitle(const QVariantHash &row)
{
    const QString last = row.value(QString(ContactColumn::lastname)).toString();
    const QString first = row.value(QString(ContactColumn::firstname)).toString();
    QString name = last.isEmpty() ? row.value(QString(ContactColumn::organisation)).toString()
                                  : (first.isEmpty() ? last : last + QStringLiteral(", ") + first);
    return QStringLiteral("%1 (%2)").arg(name).arg(row.value(QString(ContactColumn::id)).toInt());
}
} // namespace

TmergeContacts::TmergeContacts(ContactList *list, const QList<int> &ids, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TmergeContacts>()), m_list(list)
{
    m_ui->setupUi(this);
    // The table shows the contacts' own data; the combo box lists the contacts.
    WindowLocalizer::exclude(this, {QStringLiteral("tableFields"), QStringLiteral("comboKeep"),
                                    QStringLiteral("labelStatus")});
    connect(m_ui->tableFields, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (row >= 0 && row < m_columns.size())
            choose(m_columns[row], column);
    });
    guardedConnect(m_ui->buttonMerge, &QPushButton::clicked, this, [this] { mergeClick(); });
    guardedConnect(m_ui->buttonUndo, &QPushButton::clicked, this, [this] { undoClick(); });
    connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::accept);
    m_genders = m_list->data()->genderList();
    if (m_genders.isEmpty()) {
        // Not loaded yet; a database without the gender table shows the numbers.
        try {
            m_list->data()->selectGender();
            m_genders = m_list->data()->genderList();
        } catch (const DbError &) {
        }
    }
    load(ids);
    // The last merge, made in this window or in an earlier one, can still be taken back.
    if (std::optional<ContactMerge::LastMerge> last = ContactMerge::lastMerge(m_list->data())) {
        m_last = last->merge;
        m_lastIds = last->ids;
        m_ui->buttonUndo->setEnabled(true);
    }
}

TmergeContacts::~TmergeContacts() = default;

QList<int> TmergeContacts::ids() const
{
    QList<int> out;
    for (const QVariantHash &row : m_rows)
        out << row.value(QString(ContactColumn::id)).toInt();
    return out;
}

void TmergeContacts::load(const QList<int> &ids)
{
    QList<int> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    m_rows = m_list->data()->contactRows(sorted);
    m_columns.clear();
    m_choice.clear();
    for (const QString &column : ContactMerge::fieldColumns()) {
        bool filled = false;
        for (const QVariantHash &row : m_rows)
            filled = filled || !ContactMerge::isEmpty(row.value(column));
        if (!filled)
            continue;
        m_columns << column;
        m_choice << (column == ContactColumn::memo ? int(m_rows.size())
                                                   : ContactMerge::defaultChoice(m_rows, column));
    }
    m_ui->comboKeep->clear();
    for (const QVariantHash &row : m_rows)
        m_ui->comboKeep->addItem(
            QStringLiteral("%1 | %2").arg(columnTitle(row),
                                          row.value(QString(ContactColumn::modified)).toString()),
            row.value(QString(ContactColumn::id)));
    m_ui->comboKeep->setCurrentIndex(0);
    m_ui->buttonMerge->setEnabled(m_rows.size() >= 2);
    fill();
}

void TmergeContacts::fill()
{
    QTableWidget *table = m_ui->tableFields;
    const int contacts = int(m_rows.size());
    const bool withMemo = m_columns.contains(QString(ContactColumn::memo));
    table->clear();
    table->setRowCount(int(m_columns.size()));
    table->setColumnCount(contacts + (withMemo ? 1 : 0));
    QStringList headers;
    for (const QVariantHash &row : m_rows)
        headers << columnTitle(row);
    if (withMemo)
        headers << translate("stringMergeJoined", "Zusammengeführt");
    table->setHorizontalHeaderLabels(headers);
    // The fields as the import and export name them: translated, the definable fields with the
    // user's labels.
    const QStringList captions = DelimitedText::entryCaptions(m_list->settings());
    const QStringList fields = ContactFields::fieldColumns();
    QStringList labels;
    for (const QString &column : m_columns)
        labels << (column == ContactColumn::gender_id
                       ? translate("stringMergeGender", "Geschlecht")
                       : captions.value(int(fields.indexOf(column)) + 1, column));
    table->setVerticalHeaderLabels(labels);
    for (int r = 0; r < m_columns.size(); ++r) {
        const QString &column = m_columns[r];
        for (int c = 0; c < contacts; ++c) {
            auto *item = new QTableWidgetItem(shownValue(column, m_rows[c].value(column)));
            item->setToolTip(item->text());
            table->setItem(r, c, item);
        }
        if (withMemo) {
            auto *item = new QTableWidgetItem(
                column == ContactColumn::memo ? ContactMerge::joinedMemo(m_rows) : QString());
            item->setToolTip(item->text());
            table->setItem(r, contacts, item);
        }
        choose(column, m_choice[r]);
    }
    table->resizeColumnsToContents();
}

QString TmergeContacts::shownValue(const QString &column, const QVariant &value) const
{
    if (column != ContactColumn::gender_id || value.isNull())
        return value.toString();
    // The gender by its name; an id the gender list does not hold by its number.
    for (const auto &[id, name] : m_genders)
        if (id == value.toInt())
            return name;
    return value.toString();
}

int TmergeContacts::rowOf(const QString &column) const
{
    return int(m_columns.indexOf(column));
}

void TmergeContacts::choose(const QString &column, int contact)
{
    const int r = rowOf(column);
    const int contacts = int(m_rows.size());
    // The joined column is a choice for the memo only.
    if (r < 0 || contact < 0 || contact > contacts ||
        (contact == contacts && column != ContactColumn::memo))
        return;
    m_choice[r] = contact;
    QTableWidget *table = m_ui->tableFields;
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem *item = table->item(r, c);
        if (!item)
            continue;
        const bool chosen = c == contact;
        QFont font = item->font();
        font.setBold(chosen);
        item->setFont(font);
        item->setBackground(chosen ? palette().highlight() : QBrush());
        item->setForeground(chosen ? palette().highlightedText() : QBrush());
    }
}

QVariantHash TmergeContacts::chosenValues() const
{
    QVariantHash values;
    for (int r = 0; r < m_columns.size(); ++r) {
        const QString &column = m_columns[r];
        if (m_choice[r] == m_rows.size())
            values.insert(column, ContactMerge::joinedMemo(m_rows));
        else
            values.insert(column, m_rows[m_choice[r]].value(column));
    }
    return values;
}

void TmergeContacts::mergeClick()
{
    if (m_rows.size() < 2)
        return;
    m_list->storePending();
    const int keep = std::max(0, m_ui->comboKeep->currentIndex());
    const QList<int> shown = ids();
    ContactMerge::Merge merge =
        ContactMerge::merge(m_list->data(), m_rows, keep, chosenValues(), folders().contactfiles);
    m_last = merge;
    m_lastIds = shown;
    const int kept = shown.value(keep);
    ContactMerge::rememberLast(m_list->data(), merge, shown, kept);
    m_list->reload();
    load({kept});
    m_ui->buttonUndo->setEnabled(true);
    QString status = translate("messageMergeDone", "Die Kontakte wurden zusammengeführt.");
    if (!merge.notMoved.isEmpty())
        status += QLatin1Char(' ') + translate("messageMergeFilesNotMoved",
                                               "Diese Dateien konnten nicht verschoben werden: %1")
                                         .arg(merge.notMoved.join(QStringLiteral(", ")));
    m_ui->labelStatus->setText(status);
    if (!merge.notMoved.isEmpty())
        Dialogs::warning(this, status);
}

void TmergeContacts::undoClick()
{
    if (!m_last)
        return;
    m_list->storePending();
    const QStringList notMoved = ContactMerge::undo(m_list->data(), *m_last);
    ContactMerge::forgetLast(m_list->data());
    m_last.reset();
    m_ui->buttonUndo->setEnabled(false);
    m_list->reload();
    load(m_lastIds);
    QString status =
        translate("messageMergeUndone", "Die Zusammenführung wurde rückgängig gemacht.");
    if (!notMoved.isEmpty())
        status += QLatin1Char(' ') + translate("messageMergeFilesNotMoved",
                                               "Diese Dateien konnten nicht verschoben werden: %1")
                                         .arg(notMoved.join(QStringLiteral(", ")));
    m_ui->labelStatus->setText(status);
    if (!notMoved.isEmpty())
        Dialogs::warning(this, status);
}

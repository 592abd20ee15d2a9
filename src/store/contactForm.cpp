#include "contactForm.h"

#include "base/dateFormat.h"
#include "birthdayEdit.h"
#include "contactFields.h"
#include "contactsModel.h"
#include "ui_contactMiscPanel.h"
#include "ui_contactPersonPanel.h"
#include "ui_contactPrivatPanel.h"
#include "ui_contactWorkPanel.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

ContactForm::ContactForm(QWidget *owner) : QObject(owner)
{
    // The four panels come from their forms; the names of their widgets are what the language
    // files and the tests know them by.
    m_person = new QWidget(owner);
    // The Ui object only holds pointers and may go out of scope; the widgets live on as children
    // of the panel.
    Ui::personContent person;
    person.setupUi(m_person);
    m_privat = new QWidget(owner);
    Ui::privatContent privat;
    privat.setupUi(m_privat);
    m_work = new QWidget(owner);
    Ui::workContent work;
    work.setupUi(m_work);
    m_misc = new QWidget(owner);
    Ui::miscContent misc;
    misc.setupUi(m_misc);

    // Persönlich: last name, first name, title, birthday and salutation, the image on the right.
    addLine(person.DBEditLastname, ContactColumn::lastname);
    addLine(person.DBEdit1, ContactColumn::firstname);
    addLine(person.DBEdit3, ContactColumn::title);
    addLine(person.DBEdit2, ContactColumn::salutation);
    m_birthday = person.PlannerDBDatePicker1;
    m_fields.insert(ContactColumn::birthday, m_birthday);
    // birthdayEdited is used and not birthdayChanged, because the latter also fires when a row is
    // merely shown.
    connect(m_birthday, &BirthdayEdit::birthdayEdited, this,
            [this] { userEdited(ContactColumn::birthday); });
    // Kept out of m_fields because gender is not a contact field; showRow() sets it separately.
    m_gender = person.DBLookupComboBox1;
    m_image = person.ImageContact;
    // Privat: street, postcode and city on one line, then country, phone, fax, mobile, mail, web.
    addLine(privat.DBEdit4, ContactColumn::street);
    addLine(privat.DBEdit5, ContactColumn::postcode);
    addLine(privat.DBEdit6, ContactColumn::city);
    addLine(privat.DBEdit7, ContactColumn::country);
    addButtonLine(privat.DBAdvEditBtnPhone, ContactColumn::phone);
    addLine(privat.DBEdit9, ContactColumn::fax);
    addButtonLine(privat.DBAdvEditBtnMobile, ContactColumn::mobil);
    addButtonLine(privat.DBAdvEditBtnEmail, ContactColumn::mail);
    addButtonLine(privat.DBAdvEditBtnInternet, ContactColumn::web);
    // Dienstlich: organisation, work street, postcode and city, definable fields 1 to 6.
    addLine(work.DBEdit12, ContactColumn::organisation);
    addLine(work.DBEdit13, ContactColumn::work_street);
    addLine(work.DBEdit14, ContactColumn::work_postcode);
    addLine(work.DBEdit15, ContactColumn::work_city);
    // Diverse: definable fields 7 to 10 and the memo.
    for (int n = 1; n <= 10; ++n) {
        QWidget *panel = n <= 6 ? m_work : m_misc;
        m_definableLabels.append(
            panel->findChild<QLabel *>(QStringLiteral("labelDefinably%1").arg(n)));
        addButtonLine(
            panel->findChild<QLineEdit *>(QStringLiteral("DBAdvEditBtnDefinably%1").arg(n)),
            QStringLiteral("definably%1").arg(n));
    }
    m_memo = misc.DBMemo1;
    m_fields.insert(ContactColumn::memo, m_memo);
    // textChanged also fires when code sets the text, so m_showing tells a shown memo from a typed
    // one.
    connect(m_memo, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing)
            userEdited(ContactColumn::memo);
    });
}

// textEdited is not emitted by QLineEdit::setText(), so filling the field needs no check of
// m_showing here.
QLineEdit *ContactForm::addLine(QLineEdit *edit, const QString &column)
{
    const int w = ContactFields::width(column);
    if (w > 0)
        edit->setMaxLength(w);
    m_fields.insert(column, edit);
    connect(edit, &QLineEdit::textEdited, this, [this, column] { userEdited(column); });
    return edit;
}

QLineEdit *ContactForm::addButtonLine(QLineEdit *edit, const QString &column)
{
    addLine(edit, column);
    // One icon for every button: the style draws it anew on each call.
    if (m_buttonIcon.isNull())
        m_buttonIcon = edit->style()->standardIcon(QStyle::SP_ArrowRight);
    QAction *action = edit->addAction(m_buttonIcon, QLineEdit::TrailingPosition);
    action->setObjectName(edit->objectName() + QStringLiteral("Button"));
    // The buttons' actions (dialling, mail, web, handlers) come with the contact-form actions.
    action->setEnabled(false);
    m_buttons.insert(column, action);
    return edit;
}

// The old model is disconnected first, so its signals can no longer touch the fields. Row and edit
// marks belonged to that model and are dropped; no row is current until setCurrentRow().
void ContactForm::setModel(ContactsModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_current = QPersistentModelIndex();
    m_edited.clear();
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                const int row = currentRow();
                if (row >= topLeft.row() && row <= bottomRight.row())
                    refreshFromModel();
            });
    connect(model, &ContactsModel::stateChanged, this, [this] {
        // Stored or reverted: what the fields show is the row again, nothing is the user's.
        if (!m_model->hasPending() && !m_edited.isEmpty()) {
            // Cleared before the refresh, which would otherwise skip the very columns that need
            // it.
            m_edited.clear();
            refreshFromModel();
        }
    });
}

// The persistent index follows its row when others are inserted or removed above it, and becomes
// invalid when the row itself goes.
int ContactForm::currentRow() const
{
    return m_current.isValid() ? m_current.row() : -1;
}

// A row out of range, such as -1, leaves no current row and empties the fields.
void ContactForm::setCurrentRow(int row)
{
    if (!m_model)
        return;
    m_current = row >= 0 && row < m_model->rowCount()
                    ? QPersistentModelIndex(m_model->index(row, 0))
                    : QPersistentModelIndex();
    showRow(currentRow());
}

// Dropping the edit marks loses no typing, because userEdited() has already offered each change to
// the model.
void ContactForm::showRow(int row)
{
    m_edited.clear();
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
        showField(it.key(), row >= 0 ? m_model->storedValue(row, it.key()) : QVariant());
    if (m_gender) {
        const QVariant gender =
            row >= 0 ? m_model->storedValue(row, ContactColumn::gender_id) : QVariant();
        // No gender, or an id that is not in the list, selects nothing: findData() gives -1 for
        // the latter.
        m_gender->setCurrentIndex(gender.isNull() ? -1 : m_gender->findData(gender.toInt()));
    }
}

void ContactForm::refreshFromModel()
{
    const int row = currentRow();
    if (row < 0)
        return;
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        const QVariant stored = m_model->storedValue(row, it.key());
        // Null and an empty text both read as "", so nullness is compared separately. Fields whose
        // stored value has not changed are left alone.
        if (!m_edited.contains(it.key()) &&
            (stored.isNull() != m_shown.value(it.key()).isNull() ||
             stored.toString() != m_shown.value(it.key()).toString()))
            showField(it.key(), stored);
    }
}

void ContactForm::showField(const QString &column, const QVariant &stored)
{
    QWidget *w = m_fields.value(column);
    m_showing = true;
    // Recorded even if the widget already shows the text, since refreshFromModel() and the memo's
    // line ends go by this value.
    m_shown.insert(column, stored);
    const QString text = stored.toString();
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // A stored text longer than the field is shown whole; the width limits typing only.
        const int width = ContactFields::width(column);
        if (e->text() != text) {
            // Raised before setText(), which would cut the text off at the old limit.
            e->setMaxLength(qMax(e->maxLength(), int(text.size())));
            e->setText(text);
        }
        // With a width of 60, a stored text of 75 characters sets the limit to 75; the next row
        // with 10 characters brings it back to 60.
        e->setMaxLength(qMax(width > 0 ? width : e->maxLength(), int(text.size())));
    } else if (w == m_memo) {
        // Stored after the user's own edit: the text is there already, keep the cursor.
        if (m_memo->toPlainText() !=
            QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"))) {
            // Has to come before the text is set, because a change of mode clears the memo.
            fitWrapMode(text);
            m_memo->setPlainText(text);
        }
    } else if (w == m_birthday) {
        const QDate date = DateFormat::fromDbDate(text);
        // An invalid date is passed on each time, so that a stored text that is no date still gets
        // shown.
        if (!date.isValid() || m_birthday->date() != date)
            m_birthday->setBirthday(stored.isNull() ? QVariant() : QVariant(text));
    }
    m_showing = false;
}

// Callers set m_showing first: clear() below emits textChanged, which would otherwise hand over an
// empty memo.
void ContactForm::fitWrapMode(const QString &text)
{
    // Breaking a line at word boundaries looks for a boundary up to the paragraph's end for
    // every line it makes, which takes minutes for a paragraph of a megabyte without one. A long
    // paragraph is broken anywhere instead: the same text, laid out in a moment.
    constexpr qsizetype LongParagraph = 2000;
    bool longParagraph = false;
    for (qsizetype start = 0; start < text.size() && !longParagraph;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        // A paragraph of exactly 2000 characters still breaks at words; 2001 is long. The first
        // long one ends the search.
        longParagraph = end - start > LongParagraph;
        start = end + 1;
    }
    const QTextOption::WrapMode mode =
        longParagraph ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (m_memo->wordWrapMode() == mode)
        return;
    // The text shown so far is not laid out again in the other mode.
    m_memo->clear();
    m_memo->setWordWrapMode(mode);
}

void ContactForm::userEdited(const QString &column)
{
    if (currentRow() < 0)
        return;
    // Marked before the hand-over, so that a dataChanged arriving during it does not overwrite the
    // field being typed in.
    m_edited.insert(column);
    // Handed over at once, so that moving to another row by any way stores or asks first.
    handOver(column);
}

QVariant ContactForm::fieldValue(const QString &column) const
{
    QWidget *w = m_fields.value(column);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (w == m_birthday)
        return m_birthday->birthday();
    if (w == m_memo) {
        // toPlainText() separates lines with LF alone, whatever was stored.
        QString text = m_memo->toPlainText();
        // A memo written with CR LF line ends keeps them.
        if (m_shown.value(column).toString().contains(QLatin1String("\r\n")))
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        return text;
    }
    return QVariant();
}

bool ContactForm::handOver(const QString &column)
{
    const int row = currentRow();
    if (row < 0)
        return false;
    return m_model->setValue(row, column, fieldValue(column));
}

// Offers every edited column to the model again; a column it refuses stays marked. The loop runs
// over a copy because the set changes on the way.
void ContactForm::commit()
{
    const QSet<QString> edited = m_edited;
    for (const QString &column : edited)
        if (handOver(column))
            m_edited.remove(column);
}

QStringList ContactForm::editedColumns() const
{
    QStringList out(m_edited.cbegin(), m_edited.cend());
    // A QSet has no fixed order; sorting makes the result repeatable.
    out.sort();
    return out;
}

void ContactForm::setReadOnly(bool readOnly)
{
    for (QWidget *w : std::as_const(m_fields)) {
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setReadOnly(readOnly);
    }
    m_memo->setReadOnly(readOnly);
    m_birthday->setReadOnly(readOnly);
    // A combo box has no read-only state, so it is disabled instead.
    m_gender->setEnabled(!readOnly);
}

// All four fields give up the same 116 pixels while the image is visible: 358 to 242 and 208 to
// 92.
void ContactForm::setImagesMode(bool images)
{
    for (const char *col : {"lastname", "firstname", "title"})
        m_fields.value(QLatin1String(col))->setMaximumWidth(images ? 242 : 358);
    m_fields.value(ContactColumn::salutation)->setMaximumWidth(images ? 92 : 208);
    m_image->setVisible(images);
}

// Surplus labels are ignored, and definable fields without a new label keep their old one.
void ContactForm::setDefinableLabels(const QStringList &labels)
{
    for (int i = 0; i < m_definableLabels.size() && i < labels.size(); ++i)
        m_definableLabels[i]->setText(labels[i] + QLatin1Char(':'));
}

// The id is stored as item data, where showRow() looks for it, so the list has to be filled before
// a row is shown.
void ContactForm::setGenderList(const QList<QPair<int, QString>> &genders)
{
    m_gender->clear();
    for (const auto &g : genders)
        m_gender->addItem(g.second, g.first);
}

// An unedited memo is returned exactly as stored, line ends included; an edited one is rebuilt
// from the widget.
QString ContactForm::text(const QString &column) const
{
    QWidget *w = m_fields.value(column);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (w == m_memo)
        return m_edited.contains(column) ? fieldValue(column).toString()
                                         : m_shown.value(column).toString();
    if (w == m_birthday)
        return m_birthday->isEmpty() ? QString()
                                     : m_birthday->date().toString(QStringLiteral("dd.MM.yyyy"));
    return QString();
}

// Counts as an edit by the user, for line edits and the memo only; other columns are ignored.
// Setting the text raises no edit by itself, so userEdited() is called once at the end.
void ContactForm::setText(const QString &column, const QString &text)
{
    QWidget *w = m_fields.value(column);
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->setMaxLength(qMax(e->maxLength(), int(text.size())));
        e->setText(text);
    } else if (w == m_memo) {
        m_showing = true;
        fitWrapMode(text);
        m_memo->setPlainText(text);
        m_showing = false;
    } else {
        return;
    }
    userEdited(column);
}

QWidget *ContactForm::fieldWidget(const QString &column) const
{
    return m_fields.value(column);
}

// Null for a column without a button, such as fax.
QAction *ContactForm::fieldButton(const QString &column) const
{
    return m_buttons.value(column);
}

// An empty name or a file that cannot be loaded clears the image.
void ContactForm::showImage(const QString &fileName)
{
    QPixmap pix;
    if (!fileName.isEmpty())
        pix.load(fileName);
    if (pix.isNull()) {
        m_image->clear();
        return;
    }
    // In a label of 204 by 204 pixels the box is 200 by 200, and a picture of 400 by 300 becomes
    // 200 by 150.
    m_image->setPixmap(
        pix.scaled(m_image->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

#include "contactForm.h"

#include "birthdayEdit.h"
#include "contactFields.h"
#include "contactsModel.h"
#include "shell/dateFormat.h"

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

namespace {
QLabel *label(QWidget *parent, const QString &objectName, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(objectName);
    return l;
}

QString fieldLabel(const char *column)
{
    for (const auto &f : ContactFields::fieldList())
        if (qstrcmp(f.column, column) == 0)
            return QString::fromUtf8(f.label);
    return QString();
}
} // namespace

ContactForm::ContactForm(QWidget *owner) : QObject(owner)
{
    m_person = new QWidget(owner);
    m_person->setObjectName(QStringLiteral("personContent"));
    m_privat = new QWidget(owner);
    m_privat->setObjectName(QStringLiteral("privatContent"));
    m_work = new QWidget(owner);
    m_work->setObjectName(QStringLiteral("workContent"));
    m_misc = new QWidget(owner);
    m_misc->setObjectName(QStringLiteral("miscContent"));

    // Persönlich: last name, first name, title, birthday and salutation, the image on the right.
    {
        auto *outer = new QHBoxLayout(m_person);
        auto *grid = new QGridLayout;
        outer->addLayout(grid, 1);
        auto *last = addLine(QStringLiteral("DBEditLastname"), QStringLiteral("lastname"));
        auto *first = addLine(QStringLiteral("DBEdit1"), QStringLiteral("firstname"));
        auto *title = addLine(QStringLiteral("DBEdit3"), QStringLiteral("title"));
        auto *salutation = addLine(QStringLiteral("DBEdit2"), QStringLiteral("salutation"));
        m_birthday = new BirthdayEdit(m_person);
        m_birthday->setObjectName(QStringLiteral("PlannerDBDatePicker1"));
        m_fields.insert(QStringLiteral("birthday"), m_birthday);
        connect(m_birthday, &BirthdayEdit::birthdayEdited, this,
                [this] { userEdited(QStringLiteral("birthday")); });
        m_gender = new QComboBox(m_person);
        m_gender->setObjectName(QStringLiteral("DBLookupComboBox1"));
        m_gender->setVisible(false);
        auto *genderLabel =
            label(m_person, QStringLiteral("labelGender"), QStringLiteral("Geschlecht:"));
        genderLabel->setVisible(false);
        grid->addWidget(label(m_person, QStringLiteral("labelLastname"), fieldLabel("lastname")), 0,
                        0);
        grid->addWidget(last, 0, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelFirstname"), fieldLabel("firstname")),
                        1, 0);
        grid->addWidget(first, 1, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelTitle"), fieldLabel("title")), 2, 0);
        grid->addWidget(title, 2, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelBirthday"), fieldLabel("birthday")), 3,
                        0);
        grid->addWidget(m_birthday, 3, 1);
        grid->addWidget(
            label(m_person, QStringLiteral("labelSalutation"), fieldLabel("salutation")), 3, 2);
        grid->addWidget(salutation, 3, 3);
        grid->addWidget(genderLabel, 4, 0);
        grid->addWidget(m_gender, 4, 1);
        grid->setColumnStretch(1, 1);
        m_image = new QLabel(m_person);
        m_image->setObjectName(QStringLiteral("ImageContact"));
        m_image->setFixedSize(110, 110);
        m_image->setAlignment(Qt::AlignCenter);
        m_image->setFrameShape(QFrame::StyledPanel);
        outer->addWidget(m_image, 0, Qt::AlignTop);
    }
    // Privat: street, postcode and city on one line, then country, phone, fax, mobile, mail, web.
    {
        auto *grid = new QGridLayout(m_privat);
        grid->addWidget(label(m_privat, QStringLiteral("labelStreet"), fieldLabel("street")), 0, 0);
        grid->addWidget(addLine(QStringLiteral("DBEdit4"), QStringLiteral("street")), 0, 1);
        grid->addWidget(label(m_privat, QStringLiteral("labelPostcode"), fieldLabel("postcode")), 0,
                        2);
        auto *postcode = addLine(QStringLiteral("DBEdit5"), QStringLiteral("postcode"));
        postcode->setMaximumWidth(70);
        grid->addWidget(postcode, 0, 3);
        grid->addWidget(label(m_privat, QStringLiteral("labelCity"), fieldLabel("city")), 0, 4);
        grid->addWidget(addLine(QStringLiteral("DBEdit6"), QStringLiteral("city")), 0, 5);
        const QList<QPair<QString, QString>> rows{
            {QStringLiteral("DBEdit7"), QStringLiteral("country")},
            {QStringLiteral("DBAdvEditBtnPhone"), QStringLiteral("phone")},
            {QStringLiteral("DBEdit9"), QStringLiteral("fax")},
            {QStringLiteral("DBAdvEditBtnMobile"), QStringLiteral("mobil")},
            {QStringLiteral("DBAdvEditBtnEmail"), QStringLiteral("mail")},
            {QStringLiteral("DBAdvEditBtnInternet"), QStringLiteral("web")}};
        int r = 1;
        for (const auto &row : rows) {
            const QByteArray col = row.second.toLatin1();
            grid->addWidget(
                label(m_privat, QStringLiteral("label_") + row.second, fieldLabel(col.constData())),
                r, 0);
            QLineEdit *edit = row.first.startsWith(QLatin1String("DBAdvEditBtn"))
                                  ? addButtonLine(row.first, row.second)
                                  : addLine(row.first, row.second);
            grid->addWidget(edit, r, 1, 1, 5);
            ++r;
        }
        grid->setColumnStretch(1, 2);
        grid->setColumnStretch(5, 2);
    }
    // Dienstlich: organisation, work street, postcode and city, definable fields 1 to 6.
    {
        auto *grid = new QGridLayout(m_work);
        grid->addWidget(
            label(m_work, QStringLiteral("labelOrganisation"), fieldLabel("organisation")), 0, 0);
        grid->addWidget(addLine(QStringLiteral("DBEdit12"), QStringLiteral("organisation")), 0, 1,
                        1, 5);
        grid->addWidget(label(m_work, QStringLiteral("labelWorkStreet"), fieldLabel("work_street")),
                        1, 0);
        grid->addWidget(addLine(QStringLiteral("DBEdit13"), QStringLiteral("work_street")), 1, 1);
        grid->addWidget(
            label(m_work, QStringLiteral("labelWorkPostcode"), fieldLabel("work_postcode")), 1, 2);
        auto *postcode = addLine(QStringLiteral("DBEdit14"), QStringLiteral("work_postcode"));
        postcode->setMaximumWidth(70);
        grid->addWidget(postcode, 1, 3);
        grid->addWidget(label(m_work, QStringLiteral("labelWorkCity"), fieldLabel("work_city")), 1,
                        4);
        grid->addWidget(addLine(QStringLiteral("DBEdit15"), QStringLiteral("work_city")), 1, 5);
        for (int n = 1; n <= 6; ++n) {
            auto *l = label(m_work, QStringLiteral("labelDefinably%1").arg(n),
                            QStringLiteral("Definierbar %1:").arg(n));
            m_definableLabels.append(l);
            grid->addWidget(l, 1 + n, 0);
            grid->addWidget(addButtonLine(QStringLiteral("DBAdvEditBtnDefinably%1").arg(n),
                                          QStringLiteral("definably%1").arg(n)),
                            1 + n, 1, 1, 5);
        }
        grid->setColumnStretch(1, 2);
        grid->setColumnStretch(5, 2);
    }
    // Diverse: definable fields 7 to 10 and the memo.
    {
        auto *grid = new QGridLayout(m_misc);
        for (int n = 7; n <= 10; ++n) {
            auto *l = label(m_misc, QStringLiteral("labelDefinably%1").arg(n),
                            QStringLiteral("Definierbar %1:").arg(n));
            m_definableLabels.append(l);
            grid->addWidget(l, n - 7, 0);
            grid->addWidget(addButtonLine(QStringLiteral("DBAdvEditBtnDefinably%1").arg(n),
                                          QStringLiteral("definably%1").arg(n)),
                            n - 7, 1);
        }
        grid->addWidget(label(m_misc, QStringLiteral("labelMemo"), fieldLabel("memo")), 4, 0,
                        Qt::AlignTop);
        m_memo = new QPlainTextEdit(m_misc);
        m_memo->setObjectName(QStringLiteral("DBMemo1"));
        m_memo->setMinimumHeight(70);
        m_fields.insert(QStringLiteral("memo"), m_memo);
        connect(m_memo, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_showing)
                userEdited(QStringLiteral("memo"));
        });
        grid->addWidget(m_memo, 4, 1);
        grid->setColumnStretch(1, 1);
    }
}

QLineEdit *ContactForm::addLine(const QString &objectName, const QString &column)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    const int w = ContactFields::width(column);
    if (w > 0)
        edit->setMaxLength(w);
    m_fields.insert(column, edit);
    connect(edit, &QLineEdit::textEdited, this, [this, column] { userEdited(column); });
    return edit;
}

QLineEdit *ContactForm::addButtonLine(const QString &objectName, const QString &column)
{
    QLineEdit *edit = addLine(objectName, column);
    QStyle *style = edit->style();
    QAction *action =
        edit->addAction(style->standardIcon(QStyle::SP_ArrowRight), QLineEdit::TrailingPosition);
    action->setObjectName(objectName + QStringLiteral("Button"));
    // The buttons' actions (dialling, mail, web, handlers) come with the contact-form actions.
    action->setEnabled(false);
    m_buttons.insert(column, action);
    return edit;
}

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
            m_edited.clear();
            refreshFromModel();
        }
    });
}

int ContactForm::currentRow() const
{
    return m_current.isValid() ? m_current.row() : -1;
}

void ContactForm::setCurrentRow(int row)
{
    if (!m_model)
        return;
    m_current = row >= 0 && row < m_model->rowCount()
                    ? QPersistentModelIndex(m_model->index(row, 0))
                    : QPersistentModelIndex();
    showRow(currentRow());
}

void ContactForm::showRow(int row)
{
    m_edited.clear();
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
        showField(it.key(), row >= 0 ? m_model->storedValue(row, it.key()) : QVariant());
    if (m_gender) {
        const QVariant gender =
            row >= 0 ? m_model->storedValue(row, QStringLiteral("gender_id")) : QVariant();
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
    m_shown.insert(column, stored);
    const QString text = stored.toString();
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // A stored text longer than the field is shown whole; the width limits typing only.
        const int width = ContactFields::width(column);
        if (e->text() != text) {
            e->setMaxLength(qMax(e->maxLength(), int(text.size())));
            e->setText(text);
        }
        e->setMaxLength(qMax(width > 0 ? width : e->maxLength(), int(text.size())));
    } else if (w == m_memo) {
        // Stored after the user's own edit: the text is there already, keep the cursor.
        if (m_memo->toPlainText() !=
            QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"))) {
            fitWrapMode(text);
            m_memo->setPlainText(text);
        }
    } else if (w == m_birthday) {
        const QDate date = DateFormat::fromDbDate(text);
        if (!date.isValid() || m_birthday->date() != date)
            m_birthday->setBirthday(stored.isNull() ? QVariant() : QVariant(text));
    }
    m_showing = false;
}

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
    m_gender->setEnabled(!readOnly);
}

void ContactForm::setImagesMode(bool images)
{
    for (const char *col : {"lastname", "firstname", "title"})
        m_fields.value(QLatin1String(col))->setMaximumWidth(images ? 242 : 358);
    m_fields.value(QStringLiteral("salutation"))->setMaximumWidth(images ? 92 : 208);
    m_image->setVisible(images);
}

void ContactForm::setDefinableLabels(const QStringList &labels)
{
    for (int i = 0; i < m_definableLabels.size() && i < labels.size(); ++i)
        m_definableLabels[i]->setText(labels[i] + QLatin1Char(':'));
}

void ContactForm::setGenderList(const QList<QPair<int, QString>> &genders)
{
    m_gender->clear();
    for (const auto &g : genders)
        m_gender->addItem(g.second, g.first);
}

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

QAction *ContactForm::fieldButton(const QString &column) const
{
    return m_buttons.value(column);
}

void ContactForm::showImage(const QString &fileName)
{
    QPixmap pix;
    if (!fileName.isEmpty())
        pix.load(fileName);
    if (pix.isNull()) {
        m_image->clear();
        return;
    }
    m_image->setPixmap(
        pix.scaled(m_image->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

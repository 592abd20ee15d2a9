#include "contactForm.h"

#include "birthdayEdit.h"
#include "contactFields.h"
#include "contactsModel.h"

#include <QAction>
#include <QComboBox>
#include <QDataWidgetMapper>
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
        m_gender = new QComboBox(m_person);
        m_gender->setObjectName(QStringLiteral("DBLookupComboBox1"));
        m_gender->setVisible(false);
        auto *genderLabel = label(m_person, QStringLiteral("labelGender"), QStringLiteral("Geschlecht:"));
        genderLabel->setVisible(false);
        grid->addWidget(label(m_person, QStringLiteral("labelLastname"), fieldLabel("lastname")), 0, 0);
        grid->addWidget(last, 0, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelFirstname"), fieldLabel("firstname")), 1, 0);
        grid->addWidget(first, 1, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelTitle"), fieldLabel("title")), 2, 0);
        grid->addWidget(title, 2, 1, 1, 3);
        grid->addWidget(label(m_person, QStringLiteral("labelBirthday"), fieldLabel("birthday")), 3, 0);
        grid->addWidget(m_birthday, 3, 1);
        grid->addWidget(label(m_person, QStringLiteral("labelSalutation"), fieldLabel("salutation")), 3, 2);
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
        grid->addWidget(label(m_privat, QStringLiteral("labelPostcode"), fieldLabel("postcode")), 0, 2);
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
            grid->addWidget(label(m_privat, QStringLiteral("label_") + row.second, fieldLabel(col.constData())), r, 0);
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
        grid->addWidget(label(m_work, QStringLiteral("labelOrganisation"), fieldLabel("organisation")), 0, 0);
        grid->addWidget(addLine(QStringLiteral("DBEdit12"), QStringLiteral("organisation")), 0, 1, 1, 5);
        grid->addWidget(label(m_work, QStringLiteral("labelWorkStreet"), fieldLabel("work_street")), 1, 0);
        grid->addWidget(addLine(QStringLiteral("DBEdit13"), QStringLiteral("work_street")), 1, 1);
        grid->addWidget(label(m_work, QStringLiteral("labelWorkPostcode"), fieldLabel("work_postcode")), 1, 2);
        auto *postcode = addLine(QStringLiteral("DBEdit14"), QStringLiteral("work_postcode"));
        postcode->setMaximumWidth(70);
        grid->addWidget(postcode, 1, 3);
        grid->addWidget(label(m_work, QStringLiteral("labelWorkCity"), fieldLabel("work_city")), 1, 4);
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
        grid->addWidget(label(m_misc, QStringLiteral("labelMemo"), fieldLabel("memo")), 4, 0, Qt::AlignTop);
        m_memo = new QPlainTextEdit(m_misc);
        m_memo->setObjectName(QStringLiteral("DBMemo1"));
        m_memo->setMinimumHeight(70);
        m_fields.insert(QStringLiteral("memo"), m_memo);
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
    return edit;
}

QLineEdit *ContactForm::addButtonLine(const QString &objectName, const QString &column)
{
    QLineEdit *edit = addLine(objectName, column);
    QStyle *style = edit->style();
    QAction *action = edit->addAction(style->standardIcon(QStyle::SP_ArrowRight),
                                      QLineEdit::TrailingPosition);
    action->setObjectName(objectName + QStringLiteral("Button"));
    // The buttons' actions (dialling, mail, web, handlers) come with the contact-form actions.
    action->setEnabled(false);
    m_buttons.insert(column, action);
    return edit;
}

void ContactForm::setModel(ContactsModel *model)
{
    m_model = model;
    delete m_mapper;
    m_mapper = new QDataWidgetMapper(this);
    m_mapper->setModel(model);
    m_mapper->setSubmitPolicy(QDataWidgetMapper::AutoSubmit);
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        const int col = ContactsModel::columnOf(it.key());
        if (col < 0)
            continue;
        if (it.key() == QLatin1String("birthday"))
            m_mapper->addMapping(it.value(), col, "birthday");
        else
            m_mapper->addMapping(it.value(), col);
    }
    // The clear button of the date picker changes the value without a focus change.
    connect(m_birthday, &BirthdayEdit::birthdayChanged, this, [this] {
        if (m_mapper && m_mapper->currentIndex() >= 0 && m_birthday->dateEdit()->isEnabled() &&
            !m_birthday->dateEdit()->hasFocus())
            m_mapper->submit();
    });
}

void ContactForm::setCurrentRow(int row)
{
    if (!m_mapper)
        return;
    if (row < 0) {
        m_mapper->setCurrentIndex(-1);
        for (QWidget *w : std::as_const(m_fields)) {
            if (auto *e = qobject_cast<QLineEdit *>(w))
                e->clear();
        }
        m_memo->clear();
        m_birthday->setBirthday(QVariant());
        return;
    }
    m_mapper->setCurrentIndex(row);
    if (m_model && m_gender) {
        const int gender = m_model->value(row, QStringLiteral("gender_id")).toInt();
        m_gender->setCurrentIndex(m_gender->findData(gender));
    }
}

void ContactForm::commit()
{
    if (m_mapper && m_mapper->currentIndex() >= 0)
        m_mapper->submit();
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
        return m_memo->toPlainText();
    if (w == m_birthday)
        return m_birthday->isEmpty() ? QString() : m_birthday->date().toString(QStringLiteral("dd.MM.yyyy"));
    return QString();
}

void ContactForm::setText(const QString &column, const QString &text)
{
    QWidget *w = m_fields.value(column);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (w == m_memo)
        m_memo->setPlainText(text);
}

QWidget *ContactForm::fieldWidget(const QString &column) const { return m_fields.value(column); }

QAction *ContactForm::fieldButton(const QString &column) const { return m_buttons.value(column); }

void ContactForm::showImage(const QString &fileName)
{
    QPixmap pix;
    if (!fileName.isEmpty())
        pix.load(fileName);
    if (pix.isNull()) {
        m_image->clear();
        return;
    }
    m_image->setPixmap(pix.scaled(m_image->size() - QSize(4, 4), Qt::KeepAspectRatio,
                                  Qt::SmoothTransformation));
}

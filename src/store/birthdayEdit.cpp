#include "birthdayEdit.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QToolButton>

namespace {
// The minimum date stands for "no birthday" and shows as an empty field.
const QDate NoDate(1800, 1, 1);
} // namespace

BirthdayEdit::BirthdayEdit(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    m_edit = new QDateEdit(this);
    m_edit->setObjectName(QStringLiteral("birthdayDateEdit"));
    m_edit->setCalendarPopup(true);
    m_edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_edit->setMinimumDate(NoDate);
    m_edit->setMaximumDate(QDate(9999, 12, 31));
    m_edit->setSpecialValueText(QStringLiteral(" "));
    m_edit->setDate(NoDate);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("birthdayClear"));
    m_clear->setText(QStringLiteral("×"));
    m_clear->setToolTip(QStringLiteral("Kein Geburtstag"));
    m_clear->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_clear);
    setFocusProxy(m_edit);
    connect(m_edit, &QDateEdit::dateChanged, this, &BirthdayEdit::birthdayChanged);
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_edit->setDate(NoDate);
        // The mapper takes the value when the editor loses focus; give it back explicitly.
        Q_EMIT birthdayChanged();
    });
}

QVariant BirthdayEdit::birthday() const
{
    return isEmpty() ? QVariant() : QVariant(m_edit->date());
}

void BirthdayEdit::setBirthday(const QVariant &value)
{
    const QDate d = value.toDate();
    m_edit->setDate(d.isValid() && d > NoDate ? d : NoDate);
}

QDate BirthdayEdit::date() const { return isEmpty() ? QDate() : m_edit->date(); }

bool BirthdayEdit::isEmpty() const { return m_edit->date() <= NoDate; }

void BirthdayEdit::setReadOnly(bool readOnly)
{
    m_edit->setEnabled(!readOnly);
    m_clear->setEnabled(!readOnly);
}

#include "birthdayEdit.h"

#include "base/dateFormat.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace {
// The minimum date stands for "no birthday" and shows as an empty field.
const QDate NoDate(1800, 1, 1);
const QString NoDateText = QStringLiteral(" ");
} // namespace

BirthdayEdit::BirthdayEdit(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    m_edit = new QDateEdit(this);
    m_edit->setObjectName(QStringLiteral("birthdayDateEdit"));
    m_edit->setCalendarPopup(true);
    m_edit->setDisplayFormat(QLatin1String(DateFormat::ShortDate));
    m_edit->setMinimumDate(NoDate);
    m_edit->setMaximumDate(QDate(9999, 12, 31));
    m_edit->setSpecialValueText(NoDateText);
    m_edit->setDate(NoDate);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("birthdayClear"));
    m_clear->setText(QStringLiteral("×"));
    m_clear->setToolTip(QStringLiteral("Kein Geburtstag"));
    m_clear->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_clear);
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);
    connect(m_edit, &QDateEdit::dateChanged, this, [this] {
        Q_EMIT birthdayChanged();
        if (!m_showing)
            userChanged();
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_showing = true;
        m_edit->setDate(NoDate);
        m_edit->setSpecialValueText(NoDateText);
        m_showing = false;
        Q_EMIT birthdayChanged();
        // Clearing an already empty field is still the user's word: no birthday.
        userChanged();
    });
}

bool BirthdayEdit::eventFilter(QObject *watched, QEvent *event)
{
    // The date field inside holds the focus; its leaving is this widget's leaving, which is
    // what an item view's editor handling waits for. The calendar popup is no leaving.
    if (watched == m_edit && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
        QFocusEvent out(QEvent::FocusOut, static_cast<QFocusEvent *>(event)->reason());
        QCoreApplication::sendEvent(this, &out);
    }
    return QWidget::eventFilter(watched, event);
}

void BirthdayEdit::userChanged()
{
    m_edited = true;
    // Once the user picks a date, a stored text that was no date is no longer what is shown.
    if (!isEmpty())
        m_edit->setSpecialValueText(NoDateText);
    Q_EMIT birthdayEdited();
}

QVariant BirthdayEdit::birthday() const
{
    return isEmpty() ? QVariant() : QVariant(m_edit->date());
}

void BirthdayEdit::setBirthday(const QVariant &value)
{
    QDate d = value.toDate();
    QString unreadable;
    if (value.typeId() == QMetaType::QString) {
        d = DateFormat::fromDbDate(value.toString());
        if (!d.isValid())
            unreadable = value.toString().trimmed();
    }
    m_showing = true;
    m_edit->setSpecialValueText(unreadable.isEmpty() ? NoDateText : unreadable);
    m_edit->setDate(d.isValid() && d > NoDate ? d : NoDate);
    m_showing = false;
    m_edited = false;
}

QDate BirthdayEdit::date() const
{
    return isEmpty() ? QDate() : m_edit->date();
}

bool BirthdayEdit::isEmpty() const
{
    return m_edit->date() <= NoDate;
}

void BirthdayEdit::setReadOnly(bool readOnly)
{
    m_edit->setEnabled(!readOnly);
    m_clear->setEnabled(!readOnly);
}

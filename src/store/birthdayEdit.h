#pragma once

#include <QDate>
#include <QVariant>
#include <QWidget>

class QDateEdit;
class QToolButton;

// A date picker that can also hold "no birthday": the value is a QDate, or an invalid QVariant
// when no date is set. The clear button empties it.
class BirthdayEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QVariant birthday READ birthday WRITE setBirthday NOTIFY birthdayChanged USER true)
public:
    explicit BirthdayEdit(QWidget *parent = nullptr);
    QVariant birthday() const;
    // Shows a value; this is no edit. Takes a QDate or the column as stored: a stored text
    // that is no date shows as it is, in place of an empty date.
    void setBirthday(const QVariant &value);
    QDate date() const;
    bool isEmpty() const;
    // True after the user changed the date since it was last set by setBirthday().
    bool isEdited() const { return m_edited; }
    void setReadOnly(bool readOnly);
    QDateEdit *dateEdit() const { return m_edit; }

Q_SIGNALS:
    // Every change of the value, shown or edited.
    void birthdayChanged();
    // A change by the user: typing, the picker, or the clear button.
    void birthdayEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void userChanged();

    QDateEdit *m_edit;
    QToolButton *m_clear;
    bool m_showing = false;
    bool m_edited = false;
};

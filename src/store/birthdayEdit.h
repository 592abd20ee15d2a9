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
    void setBirthday(const QVariant &value);
    QDate date() const;
    bool isEmpty() const;
    void setReadOnly(bool readOnly);
    QDateEdit *dateEdit() const { return m_edit; }

Q_SIGNALS:
    void birthdayChanged();

private:
    QDateEdit *m_edit;
    QToolButton *m_clear;
};

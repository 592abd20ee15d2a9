#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

class QAction;
class QDataWidgetMapper;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QComboBox;
class QWidget;
class BirthdayEdit;
class ContactsModel;

// The detail fields of the main window: the contents of the four panels, bound to the current
// row of the contact list.
class ContactForm : public QObject
{
    Q_OBJECT
public:
    explicit ContactForm(QWidget *owner);

    QWidget *personContent() const { return m_person; }
    QWidget *privatContent() const { return m_privat; }
    QWidget *workContent() const { return m_work; }
    QWidget *miscContent() const { return m_misc; }

    void setModel(ContactsModel *model);
    void setCurrentRow(int row);
    // Hands edits still inside a field to the list.
    void commit();
    void setReadOnly(bool readOnly);
    // Narrower name fields and the contact image, or wide fields without it.
    void setImagesMode(bool images);
    void setDefinableLabels(const QStringList &labels); // ten texts without ":"
    void setGenderList(const QList<QPair<int, QString>> &genders);

    // The text shown for a field (column name); the memo as plain text.
    QString text(const QString &column) const;
    void setText(const QString &column, const QString &text);
    QWidget *fieldWidget(const QString &column) const;
    // The trailing button of the fields with buttons (phone, mobil, mail, web, definable).
    QAction *fieldButton(const QString &column) const;
    QLabel *imageLabel() const { return m_image; }
    BirthdayEdit *birthdayEdit() const { return m_birthday; }
    void showImage(const QString &fileName);

private:
    QLineEdit *addLine(const QString &objectName, const QString &column);
    QLineEdit *addButtonLine(const QString &objectName, const QString &column);

    QWidget *m_person;
    QWidget *m_privat;
    QWidget *m_work;
    QWidget *m_misc;
    QDataWidgetMapper *m_mapper = nullptr;
    QHash<QString, QWidget *> m_fields;
    QHash<QString, QAction *> m_buttons;
    QList<QLabel *> m_definableLabels;
    BirthdayEdit *m_birthday = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QComboBox *m_gender = nullptr;
    QLabel *m_image = nullptr;
    ContactsModel *m_model = nullptr;
};

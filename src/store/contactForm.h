#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStringList>
#include <QVariant>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QComboBox;
class QWidget;
class BirthdayEdit;
class ContactsModel;

// The detail fields of the main window: the contents of the four panels, bound to the current
// row of the contact list. Showing a row never changes it: only a field the user edits is handed
// to the list, and a shown value is not shortened or converted (field widths limit typing only).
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
    // Hands the fields the user edited to the list and forgets the marks.
    void commit();
    // Columns the user edited since the row was shown or last committed.
    QStringList editedColumns() const;
    void setReadOnly(bool readOnly);
    // Narrower name fields and the contact image, or wide fields without it.
    void setImagesMode(bool images);
    void setDefinableLabels(const QStringList &labels); // ten texts without ":"
    void setGenderList(const QList<QPair<int, QString>> &genders);

    // The text shown for a field (column name); the memo as plain text, or as stored while
    // the user has not edited it.
    QString text(const QString &column) const;
    // Puts a text into a field on the user's behalf: it counts as the user's edit.
    void setText(const QString &column, const QString &text);
    QWidget *fieldWidget(const QString &column) const;
    // The trailing button of the fields with buttons (phone, mobil, mail, web, definable).
    QAction *fieldButton(const QString &column) const;
    QLabel *imageLabel() const { return m_image; }
    BirthdayEdit *birthdayEdit() const { return m_birthday; }
    void showImage(const QString &fileName);

private:
    // Binds a field of a panel to its column; the second adds the field's trailing button.
    QLineEdit *addLine(QLineEdit *edit, const QString &column);
    QLineEdit *addButtonLine(QLineEdit *edit, const QString &column);
    int currentRow() const;
    void showRow(int row);
    // Shows the stored value of a field unless the user is editing it.
    void showField(const QString &column, const QVariant &stored);
    void refreshFromModel();
    // A memo with a very long paragraph wraps anywhere, any other at word boundaries.
    void fitWrapMode(const QString &text);
    void userEdited(const QString &column);
    bool handOver(const QString &column);
    QVariant fieldValue(const QString &column) const;

    QWidget *m_person;
    QWidget *m_privat;
    QWidget *m_work;
    QWidget *m_misc;
    QHash<QString, QWidget *> m_fields;
    QHash<QString, QAction *> m_buttons;
    QIcon m_buttonIcon;
    QList<QLabel *> m_definableLabels;
    BirthdayEdit *m_birthday = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QComboBox *m_gender = nullptr;
    QLabel *m_image = nullptr;
    ContactsModel *m_model = nullptr;
    QPersistentModelIndex m_current;
    QHash<QString, QVariant> m_shown; // stored value each field shows
    QSet<QString> m_edited;
    bool m_showing = false;
};

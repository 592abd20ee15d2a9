#pragma once

#include "mailDocument.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QFontComboBox;
class QLineEdit;
class QTextCharFormat;
class QTextDocument;
class QTextEdit;
class QToolButton;

// The editor of the mail windows: a QTextEdit with the font, paragraph, list, picture, link and
// template controls above it.
class MailEditor : public QWidget
{
    Q_OBJECT
public:
    explicit MailEditor(QWidget *parent = nullptr);

    QTextEdit *edit() const { return m_edit; }
    // The controls whose texts are symbols or data, for the window localizer.
    static QStringList localizerExcluded();
    // Empties the text and resets the controls.
    void clear();
    // Inserts a picture file at the caret; false with the error box when it cannot be read.
    bool insertPicture(const QString &file);
    // Makes the selection a link to address (empty: removes the link); without a selection a
    // non-empty address inserts "Neuer Link".
    void setLink(const QString &address);

    using Rendered = MailDocument::Rendered;
    // The content as a mail holds it: every picture written as JPEG (on white) into tmpFolder,
    // numbered from 1.
    Rendered render(const QString &tmpFolder, const QString &title) const;

    // Templates (".zvt", a format of ours, see the development guide).
    QString saveTemplate(const QString &file) const; // error text, empty on success
    QString loadTemplate(const QString &file);       // error text, empty on success
    // Replaces the text by a copy of document (its pictures become the editor's own) and puts
    // a non-empty subject into the subject field.
    void setContent(const QTextDocument &document, const QString &subject);

    // The subject a template keeps: where it is read from and put.
    void setSubjectField(std::function<QString()> get, std::function<void(const QString &)> set)
    {
        m_subject = std::move(get);
        m_setSubject = std::move(set);
    }

    // "Speichern"/"Laden" through the file dialogs.
    void loadTemplateClick();
    void saveTemplateClick();
    void pictureClick();
    void linkClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followCaret();
    void mergeFormat(const QTextCharFormat &format);
    QToolButton *button(const char *name, const QString &text, bool checkable = false);

    QTextEdit *m_edit;
    QFontComboBox *m_font;
    QComboBox *m_size;
    QToolButton *m_bold, *m_italic, *m_underline;
    QToolButton *m_align[4];
    QToolButton *m_bullets, *m_numbering;
    bool m_ignoreChanges = false;
    std::function<QString()> m_subject;
    std::function<void(const QString &)> m_setSubject;
};

// The link dialog: the address of a link.
class Tedithyperlink : public QDialog
{
    Q_OBJECT
public:
    explicit Tedithyperlink(QWidget *parent = nullptr);
    QLineEdit *address() const { return m_address; }

private:
    QLineEdit *m_address;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextDocument>

// A mail's text as a QTextDocument: what is sent of it, and the template files.
namespace MailDocument {
struct Rendered {
    QString html;         // pictures referred to as "cid:IMAGE<n>"
    QString plainText;    // paragraphs joined by CR LF
    QStringList pictures; // tmpFolder/<n>.jpg, in order
    QString error;
};
// The content as a mail holds it: every picture written as JPEG (on white) into tmpFolder,
// numbered from 1 for each rendering, the HTML with the title and the pictures' Content-IDs.
Rendered render(const QTextDocument &document, const QString &tmpFolder, const QString &title);
// A name for a picture resource that no other document of the program uses.
QString newResourceName();
} // namespace MailDocument

// A document whose pictures are read from local files (names relative to its base URL) as
// images: QTextDocument itself would make pixmaps of them, which needs a GUI application, and so
// a command-line run would abort on an HTML body with an <img>. Other addresses give no picture.
class LocalPictureDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// Mail templates (".zvt"): the line "crvp-mail-template 1", the line "subject" TAB the subject,
// then the document's HTML (UTF-8) with every picture embedded as a "data:image/png;base64,"
// address.
namespace MailTemplate {
// Templates larger than this are refused.
constexpr qint64 MaxSize = 64 * 1024 * 1024;
QByteArray write(const QTextDocument &document, const QString &subject);
// Reads a template into the document (its pictures as resources) and *subject; false for
// anything that is not one, with *error when the reason is more than that.
bool read(const QByteArray &bytes, QTextDocument *document, QString *subject, QString *error);
} // namespace MailTemplate

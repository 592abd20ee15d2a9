/*
 * Turns a rich-text document with pictures into the parts of a mail, and stores it as a template
 * file and reads it back. Both directions of output work on a clone, find each picture in the
 * caller's document through imageOf and rename it in the clone: rendering points it at a numbered
 * JPEG file, a template embeds it as a base64 PNG. Reading a template undoes the embedding, giving
 * each picture a fresh resource name and registering the image under it. The document class in
 * between resolves picture addresses to local files.
 */
#include "mailDocument.h"

#include "base/localizer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {
constexpr QLatin1String TemplateMagic("crvp-mail-template 1");

// The image behind an image format of the document.
QImage imageOf(const QTextDocument &document, const QString &name)
{
    // resource() falls back to the document's own loadResource, so pictures a LocalPictureDocument
    // finds on disk count too. Anything that cannot become an image gives a null one, and the
    // callers then leave that picture's name as it is.
    const QVariant v = document.resource(QTextDocument::ImageResource, QUrl(name));
    if (v.canConvert<QImage>())
        return v.value<QImage>();
    return {};
}
} // namespace

namespace MailDocument {

QString newResourceName()
{
    // One counter for the whole process, so names from different documents or threads do not
    // collide; the first is picture-1.
    static std::atomic<int> counter{0};
    return QStringLiteral("picture-%1").arg(++counter);
}

// On failure r.error is set and the HTML and plain text stay empty, while r.pictures lists the
// files already written, which remain on disk.
Rendered render(const QTextDocument &document, const QString &tmpFolder, const QString &title)
{
    Rendered r;
    std::unique_ptr<QTextDocument> doc(document.clone());
    doc->setMetaInformation(QTextDocument::DocumentTitle, title);
    int n = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat f = fragment.charFormat().toImageFormat();
            // Looked up in the original: the clone is a plain QTextDocument without an overridden
            // loadResource.
            const QImage image = imageOf(document, f.name());
            if (image.isNull())
                continue;
            // Counts only pictures that have an image, so the numbers of files and content ids run
            // from 1 without gaps.
            ++n;
            // JPEG has no transparency; painting on white keeps transparent areas from turning
            // into an arbitrary colour.
            QImage flat(image.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter(&flat).drawImage(0, 0, image);
            const QString file = QDir(tmpFolder).filePath(QStringLiteral("%1.jpg").arg(n));
            QFile::remove(file);
            if (!flat.save(file, "JPG", 90)) {
                r.error = translate("messageMailFileUnwritable",
                                    "Die Datei %1 kann nicht geschrieben werden.")
                              .arg(QDir::toNativeSeparators(file));
                return r;
            }
            r.pictures << file;
            // Only the format changes, not the text, so the positions of later fragments still
            // hold.
            QTextCursor c(doc.get());
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            f.setName(QStringLiteral("%1.jpg").arg(n));
            c.setCharFormat(f);
        }
    }
    r.html = doc->toHtml();
    // The quotes are part of the search, so "1.jpg" does not match inside "11.jpg". Quotes in the
    // mail's text are escaped in the HTML and are not touched.
    for (int i = 1; i <= n; ++i)
        r.html.replace(QStringLiteral("\"%1.jpg\"").arg(i),
                       QStringLiteral("\"cid:IMAGE%1\"").arg(i));
    // Each picture is one object replacement character in the plain text and would show up as a
    // stray sign.
    QString plain = document.toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);
    plain.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    r.plainText = plain;
    return r;
}

} // namespace MailDocument

QVariant LocalPictureDocument::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return QTextDocument::loadResource(type, name);
    // A relative name is resolved against the base URL first. If the result has no scheme its path
    // is taken as a file path; another scheme such as http leaves file empty and gives no picture.
    const QUrl url = baseUrl().resolved(name);
    QString file;
    if (url.isLocalFile())
        file = url.toLocalFile();
    else if (url.scheme().isEmpty())
        file = url.path();
    if (file.isEmpty())
        return {};
    const QImage image(file);
    if (image.isNull())
        return {};
    return image;
}

namespace MailTemplate {

namespace {
// The subject on the template's one line: line breaks become blanks.
QString subjectLine(QString subject)
{
    // read() ends the subject at the first line break, so one left inside would push the rest into
    // the HTML. A "\r\n" becomes two blanks.
    subject.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    return subject;
}
} // namespace

// Layout: the magic line, a line with "subject", a tab and the subject, then the HTML up to the
// end.
QByteArray write(const QTextDocument &document, const QString &subject)
{
    std::unique_ptr<QTextDocument> doc(document.clone());
    QHash<QString, QString> embedded;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat f = fragment.charFormat().toImageFormat();
            const QImage image = imageOf(document, f.name());
            if (image.isNull())
                continue;
            // PNG is lossless and keeps transparency, so saving a template repeatedly does not
            // degrade its pictures.
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            f.setName(QStringLiteral("data:image/png;base64,") +
                      QString::fromLatin1(png.toBase64()));
            QTextCursor c(doc.get());
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            c.setCharFormat(f);
        }
    return QByteArray(TemplateMagic.data(), TemplateMagic.size()) + "\nsubject\t" +
           subjectLine(subject).toUtf8() + '\n' + doc->toHtml().toUtf8();
}

// False with an empty *error means the bytes are not a template; with a message, a picture could
// not be read. Either way *document and *subject are unchanged.
bool read(const QByteArray &bytes, QTextDocument *document, QString *subject, QString *error)
{
    error->clear();
    // The first break must be at index 20, right behind the magic; with "\r\n" line ends it is at
    // 21 and the file is refused. The subject then starts at first + 9 = 29, past the break and
    // the eight characters of "subject" and tab.
    const qsizetype first = bytes.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : bytes.indexOf('\n', first + 1);
    if (bytes.size() > MaxSize || first != TemplateMagic.size() ||
        !bytes.startsWith(TemplateMagic.data()) || second < 0 ||
        !bytes.mid(first + 1).startsWith("subject\t"))
        return false;
    // Read as it is written, so that a template saved again keeps its subject.
    const QString subjectText =
        subjectLine(QString::fromUtf8(bytes.mid(first + 9, second - first - 9)));
    QString html = QString::fromUtf8(bytes.mid(second + 1));
    // Takes the whole quoted attribute value; white space within the base64 is allowed.
    static const QRegularExpression dataUrl(
        QStringLiteral("\"data:image/[a-z+.-]{1,20};base64,([A-Za-z0-9+/=\\s]*)\""));
    QString out;
    qsizetype last = 0;
    QList<std::pair<QString, QImage>> images;
    // Copies the HTML between matches and puts a quoted resource name in place of each match; last
    // is the end of the previous match.
    for (auto it = dataUrl.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QImage image;
        if (!image.loadFromData(QByteArray::fromBase64(m.captured(1).toLatin1()))) {
            *error = translate("messageMailTemplatePicture",
                               "Ein Bild der Vorlage kann nicht gelesen werden.");
            return false;
        }
        const QString name = MailDocument::newResourceName();
        images.append({name, image});
        out += QStringView(html).mid(last, m.capturedStart() - last);
        out += QLatin1Char('"') + name + QLatin1Char('"');
        last = m.capturedEnd();
    }
    out += QStringView(html).mid(last);
    // A picture the pattern above did not take (its attribute not closed, or not quoted as we
    // write it) would stay a data address that no later read takes either.
    {
        // Parsing finds real pictures only, so "data:" in the mail's text is no reason to refuse
        // the template.
        QTextDocument check;
        check.setHtml(out);
        for (QTextBlock block = check.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat() && format.toImageFormat().name().startsWith(
                                                  QLatin1String("data:"), Qt::CaseInsensitive)) {
                    *error = translate("messageMailTemplatePicture",
                                       "Ein Bild der Vorlage kann nicht gelesen werden.");
                    return false;
                }
            }
    }
    *subject = subjectText;
    document->setHtml(out);
    // What Qt's HTML cannot write again (a picture without an address, the text of a rule's
    // block) goes at once: the document shows what saving the template keeps.
    document->setHtml(document->toHtml());
    // The names are those put into the HTML above, so a later render() or write() finds the images
    // by them.
    for (const auto &[name, image] : images)
        document->addResource(QTextDocument::ImageResource, QUrl(name), image);
    return true;
}

} // namespace MailTemplate

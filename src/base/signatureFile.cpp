/*
 * Loads and saves the signature text; load() reports trouble in the returned struct, save() by its
 * result and an optional message.
 */
#include "signatureFile.h"

#include "codePage.h"
#include "localizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace SignatureFile {

QString fileName(const QString &dataFolder)
{
    // The folder must already end with a separator, since none is added.
    return dataFolder + QStringLiteral("signature.txt");
}

Loaded load(const QString &fileName)
{
    Loaded out;
    const QFileInfo info(fileName);
    if (!info.exists())
        return out;
    const QString shown = QDir::toNativeSeparators(fileName);
    // Checked before opening, so an oversized file is never read; exactly 1048576 bytes still
    // passes.
    if (!info.isFile() || info.size() > MaxSize) {
        out.error = translate("messageSignatureTooLarge",
                              "Die Signaturdatei %1 ist keine Textdatei von höchstens 1 MB. Sie "
                              "wird nicht geladen und bleibt unverändert.")
                        .arg(shown);
        return out;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = translate("messageSignatureUnreadable",
                              "Die Signaturdatei %1 konnte nicht gelesen werden (%2). Sie bleibt "
                              "unverändert.")
                        .arg(shown, file.errorString());
        return out;
    }
    QByteArray bytes = file.read(MaxSize + 1);
    // Removed before decoding so that the mark cannot turn into stray characters in the code-page
    // fallback.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Stateless decoding treats the bytes as complete, so a sequence cut off at the end counts as
    // an error. One invalid byte, such as a lone 0xFC, sends the whole file through the code page.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out.text = utf8.decode(bytes);
    if (utf8.hasError())
        out.text = CodePage::fromAnsi(bytes);
    return out;
}

bool save(const QString &fileName, const QString &text, QString *error)
{
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray bytes = text.toUtf8();
        // Without commit() the old file stays as it was, so a short write does not damage it.
        if (file.write(bytes) == bytes.size() && file.commit())
            return true;
    }
    if (error)
        *error = translate("messageSignatureNotSaved",
                           "Die Signatur konnte nicht in %1 gespeichert werden (%2).")
                     .arg(QDir::toNativeSeparators(fileName), file.errorString());
    return false;
}

} // namespace SignatureFile

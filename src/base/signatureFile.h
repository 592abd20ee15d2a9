#pragma once

#include <QString>

// The HTML e-mail signature, signature.txt beside pref.ini. A file that is valid UTF-8 is read as
// UTF-8, any other as the 8-bit code page (files of older installations); it is written as UTF-8.
namespace SignatureFile {
// Larger files are not a signature; they are refused rather than read.
constexpr qint64 MaxSize = 1024 * 1024;

QString fileName(const QString &dataFolder);

struct Loaded {
    QString text;
    // Why an existing file could not be read; empty when it was read or does not exist (a
    // missing file is an empty signature).
    QString error;
};
Loaded load(const QString &fileName);
// Replaces the file as a whole (temporary file and rename); false with *error when it failed.
bool save(const QString &fileName, const QString &text, QString *error);
} // namespace SignatureFile

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

// A file the exports write as they read: bytes are collected into a piece of about a MiB and
// written under a temporary name in the target's folder, which commit() renames into place.
// Destroyed without a commit (an error midway), it leaves the target as it was and no temporary
// file.
class PieceFile
{
public:
    explicit PieceFile(const QString &fileName);
    // False with a message for the user naming the file.
    bool open(QString *error);
    void append(QByteArrayView bytes);
    // Writes the last piece and renames the file into place; false with a message for the user.
    bool commit(QString *error);

private:
    void flush();

    QSaveFile m_file;
    QByteArray m_piece;
    bool m_written = true;
};

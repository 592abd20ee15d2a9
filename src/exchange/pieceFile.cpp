#include "pieceFile.h"

#include "contactExport.h"

namespace {
constexpr qsizetype PieceBytes = 1024 * 1024;
}

PieceFile::PieceFile(const QString &fileName) : m_file(fileName) {}

bool PieceFile::open(QString *error)
{
    if (m_file.open(QIODevice::WriteOnly)) {
        m_piece.reserve(PieceBytes + 64 * 1024);
        return true;
    }
    *error = ContactExport::notWrittenMessage(m_file.fileName(), m_file.errorString());
    return false;
}

void PieceFile::append(QByteArrayView bytes)
{
    m_piece += bytes;
    if (m_piece.size() >= PieceBytes)
        flush();
}

void PieceFile::flush()
{
    m_written = m_written && m_file.write(m_piece) == m_piece.size();
    m_piece.resize(0);
}

bool PieceFile::commit(QString *error)
{
    flush();
    if (m_written && m_file.commit())
        return true;
    *error = ContactExport::notWrittenMessage(m_file.fileName(), m_file.errorString());
    return false;
}

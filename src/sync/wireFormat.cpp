#include "wireFormat.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace Wire {

namespace {
template <typename Member> constexpr std::array<const char *, FieldCount> members(Member member)
{
    std::array<const char *, FieldCount> out{};
    for (int i = 0; i < FieldCount; ++i)
        out[i] = ContactFields::fields[i].*member;
    return out;
}
} // namespace

const std::array<const char *, FieldCount> &serverMembers()
{
    static constexpr std::array<const char *, FieldCount> names =
        members(&ContactFields::Field::serverMember);
    return names;
}

const std::array<const char *, FieldCount> &clientMembers()
{
    static constexpr std::array<const char *, FieldCount> names =
        members(&ContactFields::Field::clientMember);
    return names;
}

namespace {
void appendEscaped(QByteArray &out, QByteArrayView utf8)
{
    out.append('"');
    // The three escaped characters are ASCII, and ASCII bytes never occur inside a multi-byte
    // UTF-8 sequence, so the bytes can be scanned directly; runs without them are copied whole.
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    const char *run = p;
    for (; p != end; ++p) {
        const char c = *p;
        if (c != '"' && c != '\\' && c != '\0')
            continue;
        out.append(run, p - run);
        if (c == '\0')
            out.append("\\u0000", 6);
        else {
            out.append('\\');
            out.append(c);
        }
        run = p + 1;
    }
    out.append(run, end - run);
    out.append('"');
}
} // namespace

void appendString(QByteArray &out, QByteArrayView utf8)
{
    // Bytes that are no UTF-8 (a file of another code page stored as it was) would make the
    // whole answer unreadable to a JSON parser; they go out as replacement characters.
    if (utf8.isValidUtf8())
        appendEscaped(out, utf8);
    else
        appendEscaped(out, QString::fromUtf8(utf8).toUtf8());
}

void appendString(QByteArray &out, const QString &text)
{
    appendEscaped(out, QByteArrayView(text.toUtf8()));
}

namespace {
template <typename Text> void appendMember(QByteArray &out, const char *name, const Text &value)
{
    out.append('"');
    out.append(name);
    out.append("\":", 2);
    appendString(out, value);
}
} // namespace

void appendServerContact(QByteArray &out, const Change &contact, bool withOperation)
{
    out.append('{');
    if (withOperation) {
        appendMember(out, "server_key", contact.serverKey);
        out.append(',');
        appendMember(out, "operation", contact.operation);
        out.append(',');
    }
    const auto &names = serverMembers();
    for (int i = 0; i < FieldCount; ++i) {
        appendMember(out, names[i], contact.fields[i]);
        out.append(',');
    }
    if (!withOperation)
        appendMember(out, "server_key", contact.serverKey);
    else
        out.chop(1);
    out.append('}');
}

void appendServerContact(QByteArray &out, const std::array<QByteArrayView, FieldCount> &utf8Fields,
                         QByteArrayView utf8ServerKey)
{
    out.append('{');
    const auto &names = serverMembers();
    for (int i = 0; i < FieldCount; ++i) {
        appendMember(out, names[i], utf8Fields[i]);
        out.append(',');
    }
    appendMember(out, "server_key", utf8ServerKey);
    out.append('}');
}

Envelope::Envelope(const QString &status, const QString &message)
    : m_status(status), m_message(message)
{
}

void Envelope::startContacts()
{
    if (m_hasContacts)
        return;
    m_hasContacts = true;
    m_buffer.append("{\"contacts\":[");
}

QByteArray &Envelope::nextContact()
{
    // A growing buffer would be moved in memory again and again; a full piece is set aside
    // instead and a new one started.
    constexpr qsizetype PieceBytes = 1024 * 1024;
    if (m_buffer.size() >= PieceBytes) {
        if (m_sink) {
            // The same buffer serves for the next piece.
            m_sink(m_buffer);
            m_buffer.resize(0);
        } else {
            m_pieces.append(std::exchange(m_buffer, QByteArray()));
            m_buffer.reserve(PieceBytes + PieceBytes / 8);
        }
    }
    if (m_count++ > 0)
        m_buffer.append(',');
    return m_buffer;
}

void Envelope::addContact(const Change &contact, bool withOperation)
{
    startContacts();
    appendServerContact(nextContact(), contact, withOperation);
}

QByteArrayList Envelope::takePieces()
{
    m_buffer.append(m_hasContacts ? "]," : "{");
    appendMember(m_buffer, "server", QStringLiteral("crvp"));
    m_buffer.append(',');
    appendMember(m_buffer, "status", m_status);
    if (m_hasMessage) {
        m_buffer.append(',');
        appendMember(m_buffer, "message", m_message);
    }
    m_buffer.append('}');
    m_hasContacts = false;
    m_count = 0;
    if (m_sink) {
        m_sink(m_buffer);
        m_buffer = QByteArray();
        return {};
    }
    m_pieces.append(std::exchange(m_buffer, QByteArray()));
    return std::exchange(m_pieces, QByteArrayList());
}

QByteArray Envelope::take()
{
    const QByteArrayList pieces = takePieces();
    return pieces.size() == 1 ? pieces.first() : pieces.join();
}

QByteArray plainSuccess()
{
    return Envelope().take();
}

QByteArray errorAnswer(const QString &message)
{
    return Envelope(QStringLiteral("error"), message).take();
}

QString memberText(const QJsonObject &object, const char *member)
{
    const QJsonValue v = object.value(QLatin1String(member));
    if (v.isString()) {
        QString text = v.toString();
        // A surrogate escape without its pair is no character: it becomes what storing it as
        // UTF-8 makes of it, so that what is stored and what is sent back are the same text.
        if (!text.isValidUtf16())
            text = QString::fromUtf8(text.toUtf8());
        return text;
    }
    if (v.isNull() || v.isUndefined())
        return QString();
    // Numbers, booleans, arrays and objects as the JSON text they were sent as.
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

namespace {

// The texts of the numbers that are members of the entries of the body's "contacts" array, as the
// body spells them: the JSON reader keeps a number only as a double, which cannot hold every
// number a device sends in a text member (12345678901234567890, 0.10). Scans a body that the JSON
// reader has accepted; anything it does not expect leaves it without texts, and the reader's
// values are used.
class NumberTexts
{
public:
    explicit NumberTexts(QByteArrayView body) : m_body(body)
    {
        if (!scan())
            m_texts.clear();
    }
    // The text of a number member of entry `index`, when it has that value; empty otherwise.
    QByteArrayView find(qsizetype index, QLatin1String name, double value) const
    {
        const auto entry = m_texts.constFind(index);
        if (entry == m_texts.cend())
            return {};
        QByteArrayView text;
        // The last one counts, as with a member named twice.
        for (const auto &member : *entry)
            if (member.first == name)
                text = member.second;
        if (text.isEmpty())
            return {};
        bool ok = false;
        const double parsed = QByteArray::fromRawData(text.data(), text.size()).toDouble(&ok);
        return ok && parsed == value ? text : QByteArrayView();
    }

private:
    bool atEnd() const { return m_pos >= m_body.size(); }
    char peek() const { return atEnd() ? '\0' : m_body[m_pos]; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }
    bool expect(char c)
    {
        skipSpace();
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // A string at the position: its name as UTF-8 (escapes decoded), the position after it.
    bool string(QByteArray *decoded)
    {
        skipSpace();
        if (peek() != '"')
            return false;
        const qsizetype start = m_pos++;
        bool escaped = false;
        while (!atEnd() && peek() != '"') {
            if (peek() == '\\') {
                escaped = true;
                ++m_pos;
            }
            ++m_pos;
        }
        if (atEnd())
            return false;
        ++m_pos;
        if (decoded) {
            const QByteArrayView token = m_body.sliced(start, m_pos - start);
            if (!escaped) {
                *decoded = token.sliced(1, token.size() - 2).toByteArray();
            } else {
                const QJsonDocument doc =
                    QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + ']');
                *decoded = doc.array().at(0).toString().toUtf8();
            }
        }
        return true;
    }
    // Skips any value; nested ones by counting brackets, strings by their quotes.
    bool skipValue()
    {
        skipSpace();
        if (peek() == '"')
            return string(nullptr);
        if (peek() != '{' && peek() != '[') {
            scalar();
            return true;
        }
        qsizetype depth = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                if (!string(nullptr))
                    return false;
                continue;
            }
            ++m_pos;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }
    // A number or literal: up to the next delimiter.
    QByteArrayView scalar()
    {
        const qsizetype start = m_pos;
        while (!atEnd()) {
            const char c = peek();
            if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                break;
            ++m_pos;
        }
        return m_body.sliced(start, m_pos - start);
    }
    bool entry(qsizetype index)
    {
        if (!expect('{'))
            return false;
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            QByteArray name;
            if (!string(&name) || !expect(':'))
                return false;
            skipSpace();
            const char c = peek();
            if (c == '-' || (c >= '0' && c <= '9'))
                m_texts[index].append({QString::fromUtf8(name), scalar()});
            else if (!skipValue())
                return false;
            if (expect('}'))
                return true;
            if (!expect(','))
                return false;
        }
    }
    bool contacts()
    {
        skipSpace();
        if (peek() != '[')
            return skipValue();
        ++m_pos;
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (qsizetype index = 0;; ++index) {
            skipSpace();
            if (peek() == '{') {
                if (!entry(index))
                    return false;
            } else if (!skipValue()) {
                return false;
            }
            if (expect(']'))
                return true;
            if (!expect(','))
                return false;
        }
    }
    bool scan()
    {
        if (m_body.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
        if (!expect('{'))
            return false;
        bool seen = false;
        skipSpace();
        if (peek() == '}')
            return true;
        for (;;) {
            QByteArray name;
            if (!string(&name) || !expect(':'))
                return false;
            if (name == "contacts") {
                // Two arrays: which one the reader kept is not ours to guess.
                if (seen)
                    return false;
                seen = true;
                if (!contacts())
                    return false;
            } else if (!skipValue()) {
                return false;
            }
            if (expect('}'))
                return true;
            if (!expect(','))
                return false;
        }
    }

    QByteArrayView m_body;
    qsizetype m_pos = 0;
    QHash<qsizetype, QList<QPair<QString, QByteArrayView>>> m_texts;
};

QString memberText(const QJsonObject &object, const char *member, const NumberTexts *numbers,
                   qsizetype index)
{
    if (numbers) {
        const QJsonValue v = object.value(QLatin1String(member));
        if (v.isDouble()) {
            const QByteArrayView text = numbers->find(index, QLatin1String(member), v.toDouble());
            if (!text.isEmpty())
                return QString::fromLatin1(text);
        }
    }
    return Wire::memberText(object, member);
}

Change readClientContact(const QJsonObject &object, const NumberTexts *numbers, qsizetype index)
{
    Change c;
    const auto &names = clientMembers();
    for (int i = 0; i < FieldCount; ++i)
        c.fields[i] = memberText(object, names[i], numbers, index);
    c.serverKey = memberText(object, "server_key", numbers, index);
    c.operation = memberText(object, "operation", numbers, index);
    return c;
}

bool hasNumber(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isDouble())
            return true;
    return false;
}

} // namespace

Change readClientContact(const QJsonObject &object)
{
    return readClientContact(object, nullptr, 0);
}

bool readContacts(QByteArrayView body, QList<Change> &contacts, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), body.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("Invalid JSON at offset %1: %2")
                        .arg(parseError.offset)
                        .arg(parseError.errorString()));
    if (!doc.isObject())
        return fail(QStringLiteral("The body is not a JSON object"));
    const QJsonValue list = doc.object().value(QLatin1String("contacts"));
    if (!list.isArray())
        return fail(QStringLiteral("The body has no \"contacts\" array"));
    const QJsonArray array = list.toArray();
    contacts.clear();
    contacts.reserve(array.size());
    // Scanned only when some entry holds a number.
    std::optional<NumberTexts> numbers;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue v = array.at(i);
        if (!v.isObject())
            return fail(QStringLiteral("Entry %1 of \"contacts\" is not an object").arg(i));
        const QJsonObject object = v.toObject();
        if (!numbers && hasNumber(object))
            numbers.emplace(body);
        contacts.append(readClientContact(object, numbers ? &*numbers : nullptr, i));
    }
    return true;
}

} // namespace Wire

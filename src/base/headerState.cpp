#include "headerState.h"

#include <QSet>

namespace {
using Fault = HeaderState::Fault;

// Big-endian fields as QDataStream writes them; every read checks the bytes left, and counts are
// checked against the expected column count before anything is reserved for them.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    qsizetype left() const { return m_bytes.size() - m_pos; }
    bool integer(int *out)
    {
        if (left() < 4)
            return false;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | quint8(m_bytes[m_pos + i]);
        m_pos += 4;
        *out = int(v);
        return true;
    }
    bool byte(quint8 *out)
    {
        if (left() < 1)
            return false;
        *out = quint8(m_bytes[m_pos++]);
        return true;
    }

private:
    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
};

struct Check {
    Fault fault = Fault::None;
    bool fail(Fault f)
    {
        if (fault == Fault::None)
            fault = f;
        return false;
    }
};

bool inRange(int v, int low, int high)
{
    return v >= low && v <= high;
}

// A bool is one byte, 0 or 1.
bool flag(Reader &in, Check &c, bool *out = nullptr)
{
    quint8 b = 0;
    if (!in.byte(&b))
        return c.fail(Fault::Truncated);
    if (b > 1)
        return c.fail(Fault::WrongFormat);
    if (out)
        *out = b != 0;
    return true;
}

bool number(Reader &in, Check &c, int low, int high, Fault outside, int *out = nullptr)
{
    int v = 0;
    if (!in.integer(&v))
        return c.fail(Fault::Truncated);
    if (!inRange(v, low, high))
        return c.fail(outside);
    if (out)
        *out = v;
    return true;
}

// A list count: empty or one entry per column.
bool count(Reader &in, Check &c, int sections, bool mayBeEmpty, int *out)
{
    int n = 0;
    if (!in.integer(&n))
        return c.fail(Fault::Truncated);
    if (n != sections && !(mayBeEmpty && n == 0))
        return c.fail(Fault::WrongCount);
    *out = n;
    return true;
}

bool isPermutation(const QList<int> &order, int sections)
{
    QList<bool> seen(sections, false);
    for (int v : order) {
        if (!inRange(v, 0, sections - 1) || seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}

bool read(const QByteArray &bytes, int n, HeaderState *s, Check &c)
{
    constexpr int Max = HeaderState::MaxSectionSize;
    Reader in(bytes);
    // Marker and version of the format, then orientation, sort order and sort section.
    if (!number(in, c, 0xff, 0xff, Fault::WrongFormat) ||
        !number(in, c, 0, 0, Fault::WrongFormat) ||
        !number(in, c, Qt::Horizontal, Qt::Vertical, Fault::WrongFormat, &s->orientation) ||
        !number(in, c, Qt::AscendingOrder, Qt::DescendingOrder, Fault::WrongFormat,
                &s->sortOrder) ||
        !number(in, c, -1, qMax(n - 1, 0), Fault::WrongFormat, &s->sortSection) || !flag(in, c))
        return false;

    // Visual index per logical column and logical index per visual position: both empty while
    // no column was moved, otherwise two permutations that undo each other.
    int nVisual = 0, nLogical = 0;
    QList<int> visual, logical;
    if (!count(in, c, n, true, &nVisual))
        return false;
    for (int i = 0; i < nVisual; ++i)
        if (!number(in, c, 0, n - 1, Fault::BadOrder, &visual.emplaceBack()))
            return false;
    if (!count(in, c, n, true, &nLogical))
        return false;
    for (int i = 0; i < nLogical; ++i)
        if (!number(in, c, 0, n - 1, Fault::BadOrder, &logical.emplaceBack()))
            return false;
    if (nVisual != nLogical || !isPermutation(visual, n) || !isPermutation(logical, n))
        return c.fail(Fault::BadOrder);
    for (int l = 0; l < nVisual; ++l)
        if (logical[visual[l]] != l)
            return c.fail(Fault::BadOrder);
    s->visualIndex.clear();
    for (int l = 0; l < n; ++l)
        s->visualIndex.append(visual.isEmpty() ? l : visual[l]);

    // Hidden flags by visual position (empty while none is hidden; unused bits zero), then the
    // size each hidden column gets back, by logical index.
    int bits = 0;
    if (!count(in, c, n, true, &bits))
        return false;
    QList<bool> hiddenAt(n, false);
    for (int i = 0; i < (bits + 7) / 8; ++i) {
        quint8 b = 0;
        if (!in.byte(&b))
            return c.fail(Fault::Truncated);
        for (int k = 0; k < 8; ++k) {
            if (!(b & (1 << k)))
                continue;
            if (i * 8 + k >= bits)
                return c.fail(Fault::WrongFormat);
            hiddenAt[i * 8 + k] = true;
        }
    }
    int hiddenCount = 0;
    if (!in.integer(&hiddenCount))
        return c.fail(Fault::Truncated);
    if (hiddenCount != int(hiddenAt.count(true)))
        return c.fail(Fault::WrongCount);
    QHash<int, int> hiddenSize;
    for (int i = 0; i < hiddenCount; ++i) {
        int logicalIndex = 0, size = 0;
        if (!number(in, c, 0, n - 1, Fault::WrongFormat, &logicalIndex) ||
            !number(in, c, 0, Max, Fault::BadSize, &size))
            return false;
        if (hiddenSize.contains(logicalIndex) || !hiddenAt[s->visualIndex[logicalIndex]])
            return c.fail(Fault::WrongFormat);
        hiddenSize.insert(logicalIndex, size);
    }

    int length = 0;
    if (!number(in, c, 0, n * Max, Fault::BadSize, &length) ||
        !number(in, c, n, n, Fault::WrongCount))
        return false;
    // movable, clickable, highlightSelected, stretchLastSection, cascadingResizing
    for (int i = 0; i < 5; ++i)
        if (!flag(in, c))
            return false;
    // stretchSections, contentsSections, defaultSectionSize, minimumSectionSize, alignment,
    // global resize mode (Interactive .. ResizeToContents)
    if (!number(in, c, 0, n, Fault::WrongFormat) || !number(in, c, 0, n, Fault::WrongFormat) ||
        !number(in, c, 0, Max, Fault::BadSize) || !number(in, c, -1, Max, Fault::BadSize) ||
        !number(in, c, 0, 0x1ff, Fault::WrongFormat) || !number(in, c, 0, 3, Fault::WrongFormat))
        return false;

    // One item per visual position: size, a repeat count that is always 1 since the format
    // stopped packing runs of equal columns, and resize mode.
    int items = 0;
    if (!count(in, c, n, false, &items))
        return false;
    QList<int> sizeAt;
    qint64 total = 0;
    for (int i = 0; i < items; ++i) {
        int size = 0;
        if (!number(in, c, 0, Max, Fault::BadSize, &size) ||
            !number(in, c, 1, 1, Fault::WrongFormat) || !number(in, c, 0, 3, Fault::WrongFormat))
            return false;
        sizeAt.append(size);
        total += size;
    }
    if (total != length)
        return c.fail(Fault::BadSize);

    // Later fields, each group optional for states of older versions: the precision of
    // "resize to contents" (a bounded number of rows, so restoring stays fast), whether the
    // default size was set, the last section's size, whether the sort indicator can be cleared.
    const qsizetype tail = in.left();
    if (tail != 0 && tail != 4 && tail != 9 && tail != 13)
        return c.fail(tail > 13 ? Fault::TrailingData : Fault::Truncated);
    if (tail >= 4 && !number(in, c, 0, 1000, Fault::WrongFormat))
        return false;
    if (tail >= 9 && (!flag(in, c) || !number(in, c, 0, Max, Fault::BadSize)))
        return false;
    if (tail >= 13 && !number(in, c, 0, 1, Fault::WrongFormat))
        return false;

    s->sectionSize.clear();
    s->hidden.clear();
    for (int l = 0; l < n; ++l) {
        const int v = s->visualIndex[l];
        s->hidden.append(hiddenAt[v]);
        s->sectionSize.append(hiddenAt[v] ? hiddenSize.value(l) : sizeAt[v]);
    }
    return true;
}
} // namespace

std::optional<HeaderState> HeaderState::parse(const QByteArray &state, int sectionCount,
                                              Fault *fault)
{
    Check c;
    HeaderState s;
    if (state.size() > MaxBytes || sectionCount < 0 || sectionCount > MaxBytes / 4)
        c.fail(Fault::TooLarge);
    else
        read(state, sectionCount, &s, c);
    if (fault)
        *fault = c.fault;
    if (c.fault != Fault::None)
        return std::nullopt;
    return s;
}

QByteArray HeaderState::restorable(const QString &stored, int sectionCount, Fault *fault)
{
    if (fault)
        *fault = Fault::None;
    const QString text = stored.trimmed();
    if (text.isEmpty())
        return QByteArray();
    // Base64 is four characters for three bytes.
    if (text.size() > (MaxBytes / 3 + 1) * 4) {
        if (fault)
            *fault = Fault::TooLarge;
        return QByteArray();
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        if (fault)
            *fault = Fault::WrongFormat;
        return QByteArray();
    }
    return parse(decoded.decoded, sectionCount, fault) ? decoded.decoded : QByteArray();
}

QSize boundedWindowSize(QSize stored, QSize def, QRect available)
{
    // Without a known screen, a side beyond this is taken as damage rather than a wish.
    constexpr int MaxSide = 16384;
    const bool known = available.isValid() && !available.isEmpty();
    auto side = [&](int want, int fallback, int room) {
        int v = want > 0 && (known || want <= MaxSide) ? want : fallback;
        if (known)
            v = qMin(v, room);
        return qMax(v, 1);
    };
    return QSize(side(stored.width(), def.width(), available.width()),
                 side(stored.height(), def.height(), available.height()));
}

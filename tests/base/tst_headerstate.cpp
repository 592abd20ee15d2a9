/*
 * Checks that HeaderState::parse() lets through the states a real QHeaderView saves and turns away
 * damaged ones with a Fault that names the reason. usedState() produces a real state, Layout says
 * where the fields lie in it, and the damage tests overwrite, append or cut bytes before parsing.
 * Changed states that still pass go into a real header, which has to stay fast and keep its column
 * count. restorable() is checked as the step from stored Base64 text to a state, and
 * boundedWindowSize() on its own.
 */
#include "base/headerState.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

namespace {
constexpr int Columns = 12;

using Fault = HeaderState::Fault;

// A table as the contact grid has one, with rows enough that a header resizing to contents
// would have to look at them.
struct Grid {
    // Declared before the view, so the view is destroyed first and never holds a deleted model.
    QStandardItemModel model{200, Columns};
    QTableView view;
    Grid()
    {
        view.setModel(&model);
        view.resize(900, 400);
    }
    QHeaderView *header() { return view.horizontalHeader(); }
};

// QDataStream, which QHeaderView uses for its state, writes integers with the high byte first by
// default, so patched values need the same order: 12 becomes 00 00 00 0c.
QByteArray be32(int v)
{
    QByteArray b(4, '\0');
    qToBigEndian<qint32>(v, b.data());
    return b;
}

// Offsets of fields in a state of Columns columns whose columns were moved and one hidden.
struct Layout {
    // Each offset builds on the one before: a list takes a 4-byte count and 4 bytes per column.
    // With 12 columns LogicalList is 21 + 4 + 48 = 73, Bits 125, Hash 131, Length 143 and Items
    // 180.
    static constexpr int VisualList = 21;
    static constexpr int LogicalList = VisualList + 4 + 4 * Columns;
    static constexpr int Bits = LogicalList + 4 + 4 * Columns;
    static constexpr int Hash = Bits + 4 + (Columns + 7) / 8;
    // The hash takes a 4-byte count and 8 bytes per hidden column, so usedState() must hide
    // exactly one; a second would shift Length and Items by 8.
    static constexpr int Length = Hash + 4 + 8; // one hidden column
    static constexpr int Items = Length + 8 + 5 + 24;
};
} // namespace

class TestHeaderState : public QObject
{
    Q_OBJECT
private:
    // Moved, resized, hidden and sorted: every part of the format holds something.
    static QByteArray usedState()
    {
        Grid g;
        // moveSection() takes positions, not column numbers. After both moves the columns stand in
        // the order 1 9 2 3 4 5 0 6 7 8 10 11.
        g.header()->moveSection(0, 5);
        g.header()->moveSection(9, 1);
        g.header()->resizeSection(3, 250);
        g.header()->resizeSection(7, 12);
        g.header()->hideSection(4);
        g.header()->setSortIndicator(2, Qt::AscendingOrder);
        g.header()->setSortIndicatorShown(true);
        return g.header()->saveState();
    }

private Q_SLOTS:
    // States a real header writes are accepted and read as the header has them; the same state
    // for another number of columns is not.
    void realStatesAreAccepted_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("untouched") << 0;
        QTest::newRow("moved, resized, hidden, sorted") << 1;
        QTest::newRow("stretched last section, all hidden but one") << 2;
    }
    void realStatesAreAccepted()
    {
        QFETCH(int, variant);
        Grid g;
        QHeaderView *h = g.header();
        if (variant == 1) {
            h->restoreState(usedState());
        } else if (variant == 2) {
            h->setStretchLastSection(true);
            g.view.show();
            for (int c = 1; c < Columns; ++c)
                h->hideSection(c);
            // The last section is stretched to the view's real width, so the view has to be on
            // screen before its state is saved.
            QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        }
        const QByteArray state = h->saveState();
        Fault fault = Fault::TooLarge;
        const auto parsed = HeaderState::parse(state, Columns, &fault);
        QVERIFY2(parsed, qPrintable(QString::number(int(fault))));
        QCOMPARE(fault, Fault::None);
        QCOMPARE(parsed->sortSection, h->sortIndicatorSection());
        for (int c = 0; c < Columns; ++c) {
            QCOMPARE(parsed->visualIndex[c], h->visualIndex(c));
            QCOMPARE(parsed->hidden[c], h->isSectionHidden(c));
            if (!h->isSectionHidden(c))
                QCOMPARE(parsed->sectionSize[c], h->sectionSize(c));
        }
        for (int other : {Columns - 1, Columns + 1}) {
            QVERIFY(!HeaderState::parse(state, other, &fault));
            QCOMPARE(fault, Fault::WrongCount);
        }
        const QString stored = QString::fromLatin1(state.toBase64());
        QCOMPARE(HeaderState::restorable(stored, Columns), state);
        QCOMPARE(HeaderState::restorable(stored, Columns + 1), QByteArray());
    }

    // Damage of the kinds that make the header's own reader allocate gigabytes, loop for
    // minutes or keep an impossible order.
    void damagedStatesAreRefused_data()
    {
        QTest::addColumn<int>("offset"); // where to write; -1 appends
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("fault");
        QTest::newRow("marker") << 3 << QByteArray(1, '\xfe') << int(Fault::WrongFormat);
        QTest::newRow("visual list of 2^31 entries")
            << Layout::VisualList << be32(0x7fffffff) << int(Fault::WrongCount);
        QTest::newRow("visual index out of range")
            << Layout::VisualList + 4 << be32(Columns) << int(Fault::BadOrder);
        // In usedState() column 0 stands at position 6 and column 9 at position 1. Writing 1 for
        // column 0 is within range but gives position 1 twice.
        QTest::newRow("visual order not a permutation")
            << Layout::VisualList + 4 << be32(1) << int(Fault::BadOrder);
        QTest::newRow("hidden bits beyond the count")
            << Layout::Bits << be32(3) << int(Fault::WrongCount);
        QTest::newRow("length does not add up") << Layout::Length << be32(5) << int(Fault::BadSize);
        QTest::newRow("section count")
            << Layout::Length + 4 << be32(Columns + 1) << int(Fault::WrongCount);
        // The first item starts at Items + 4, behind the item count: its size comes first, its
        // repeat count 4 bytes on and its resize mode 8 bytes on.
        QTest::newRow("item repeated a million times")
            << Layout::Items + 4 + 4 << be32(1000000) << int(Fault::WrongFormat);
        QTest::newRow("section of a million pixels")
            << Layout::Items + 4 << be32(1000000) << int(Fault::BadSize);
        QTest::newRow("resize mode unknown")
            << Layout::Items + 4 + 8 << be32(9) << int(Fault::WrongFormat);
        QTest::newRow("trailing garbage")
            << -1 << QByteArray("xyz!xyz!xyz!x") << int(Fault::TrailingData);
        // Adding MaxBytes bytes to a state that is not empty exceeds the limit. The answer must be
        // TooLarge and not TrailingData, so the size has to be judged first.
        QTest::newRow("over 64 KiB")
            << -1 << QByteArray(HeaderState::MaxBytes, '\0') << int(Fault::TooLarge);
    }
    void damagedStatesAreRefused()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, fault);
        QByteArray state = usedState();
        // The untouched state has to pass, otherwise the refusal below would say nothing about the
        // damage.
        QVERIFY(HeaderState::parse(state, Columns));
        if (offset < 0)
            state += bytes;
        else
            state.replace(offset, bytes.size(), bytes);
        Fault found = Fault::None;
        QVERIFY(!HeaderState::parse(state, Columns, &found));
        QCOMPARE(int(found), fault);
        QCOMPARE(HeaderState::restorable(QString::fromLatin1(state.toBase64()), Columns),
                 QByteArray());
    }

    // Every single-byte change and every truncation of a real state: refused, or restored into a
    // real header quickly and with the right number of columns.
    void everyMutationIsRefusedOrHarmless()
    {
        const QByteArray good = usedState();
        Grid g;
        QHeaderView *h = g.header();
        int accepted = 0;
        // parse() is the gate: refused states end here, accepted ones go one after another into
        // the same header. QVERIFY and QCOMPARE only leave the lambda, so both loops ask
        // currentTestFailed() after each call.
        auto tryState = [&](const QByteArray &state, const char *what, int at) {
            if (!HeaderState::parse(state, Columns))
                return;
            ++accepted;
            QElapsedTimer timer;
            timer.start();
            h->restoreState(state);
            QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("%1 at %2 took %3 ms")
                                                            .arg(QLatin1String(what))
                                                            .arg(at)
                                                            .arg(timer.elapsed())));
            QCOMPARE(h->count(), Columns);
            int total = 0;
            for (int c = 0; c < Columns; ++c)
                total += h->isSectionHidden(c) ? 0 : h->sectionSize(c);
            QVERIFY(total <= Columns * HeaderState::MaxSectionSize);
        };
        for (int at = 0; at < good.size(); ++at)
            for (quint8 change : {0x01, 0x02, 0x10, 0x80, 0xff}) {
                QByteArray state = good;
                state[at] = char(state[at] ^ change);
                tryState(state, "xor", at);
                if (QTest::currentTestFailed())
                    return;
            }
        for (int size = 0; size < good.size(); ++size) {
            tryState(good.left(size), "cut", size);
            if (QTest::currentTestFailed())
                return;
        }
        // If parse() refused everything, no state would reach the header and the loops would pass
        // without testing it.
        QVERIFY(accepted > 0);
    }

    void storedTextThatIsNoState_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("fault");
        // An empty text gives an empty state too, but with Fault::None: having nothing stored is
        // no damage.
        QTest::newRow("nothing stored") << QString() << int(Fault::None);
        QTest::newRow("not Base64") << QStringLiteral("!!kein Base64!!") << int(Fault::WrongFormat);
        // Four Base64 characters decode to 3 bytes, less than a single 4-byte integer.
        QTest::newRow("a few bytes") << QStringLiteral("AAAA") << int(Fault::Truncated);
        QTest::newRow("huge") << QString(200000, QLatin1Char('A')) << int(Fault::TooLarge);
    }
    void storedTextThatIsNoState()
    {
        QFETCH(QString, stored);
        QFETCH(int, fault);
        Fault found = Fault::TooLarge;
        QCOMPARE(HeaderState::restorable(stored, Columns, &found), QByteArray());
        QCOMPARE(int(found), fault);
    }

    void windowSizeIsBounded_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("expected");
        const QSize def(990, 660);
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("stored fits") << QSize(1200, 800) << screen << QSize(1200, 800);
        // Too large a size is cut to the screen, here 1920 by 1080, while -1 and 0 in the next row
        // give the default of 990 by 660.
        QTest::newRow("largest int")
            << QSize(2147483647, 2147483647) << screen << QSize(1920, 1080);
        QTest::newRow("missing or negative") << QSize(-1, 0) << screen << def;
        QTest::newRow("default larger than a small screen")
            << QSize(-1, -1) << QRect(0, 0, 800, 600) << QSize(800, 600);
        // Width and height are judged one by one: 40000 falls back to the default 990, while 700
        // is kept.
        QTest::newRow("no screen known, absurd size")
            << QSize(40000, 700) << QRect() << QSize(990, 700);
    }
    void windowSizeIsBounded()
    {
        QFETCH(QSize, stored);
        QFETCH(QRect, available);
        QFETCH(QSize, expected);
        QCOMPARE(boundedWindowSize(stored, QSize(990, 660), available), expected);
    }
};

QTEST_MAIN(TestHeaderState)
#include "tst_headerstate.moc"

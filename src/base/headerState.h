#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The column state of a table header as QHeaderView::saveState() writes it (stored Base64 in
// app.grid), read and checked without a widget. The header's own reader trusts every count and
// size in it: one changed byte can make it allocate gigabytes or loop for minutes, or leave it
// with an order that is no permutation. So a stored state is restored only when it has exactly
// the form the header writes for the expected number of columns.
struct HeaderState {
    // Larger than any state of a few dozen columns could be.
    static constexpr int MaxBytes = 64 * 1024;
    static constexpr int MaxSectionSize = 10000;

    enum class Fault {
        None,
        TooLarge,     // more than MaxBytes
        Truncated,    // ends inside a field
        WrongFormat,  // marker, version, or a field with a value the header never writes
        WrongCount,   // made for another number of columns
        BadOrder,     // visual and logical order are no permutations of each other
        BadSize,      // a size out of range, or a total length that does not add up
        TrailingData, // bytes after what the header writes
    };

    int orientation = 0;
    int sortSection = -1;
    int sortOrder = 0;
    // Per logical column.
    QList<int> visualIndex;
    QList<int> sectionSize;
    QList<bool> hidden;

    // The state when it can be restored into a header of sectionCount columns; otherwise empty,
    // with the reason in *fault.
    static std::optional<HeaderState> parse(const QByteArray &state, int sectionCount,
                                            Fault *fault = nullptr);
    // The stored text of app.grid decoded and checked: the bytes for restoreState(), or empty
    // when nothing is stored or the state is not safe to restore (then keep the default).
    static QByteArray restorable(const QString &stored, int sectionCount, Fault *fault = nullptr);
};

// The main window's size from the stored one: a size that is missing or not positive gives the
// default, and neither may exceed the available screen area (when it is known).
QSize boundedWindowSize(QSize stored, QSize def, QRect available);

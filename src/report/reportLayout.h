#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <stdexcept>

// A report or label layout (`reports/*.fr3`): the page, its bands and their objects, all
// measures in millimetres. Read from our XML format (see the development guide); no widgets.

// Every fault of a layout or of preparing it, with a text for the user.
class ReportError : public std::runtime_error
{
public:
    explicit ReportError(const QString &text);
    QString text() const { return m_text; }

private:
    QString m_text;
};

struct ReportFont {
    QString family = QStringLiteral("Arial"); // may be an expression such as "[senderFontName]"
    QString size = QStringLiteral("10");      // points, or an expression
    QString bold = QStringLiteral("0");       // "1"/"0", or an expression
    QString italic = QStringLiteral("0");
};

struct ReportObject {
    enum Kind { Text, Line, Picture };
    Kind kind = Text;
    double left = 0, top = 0, width = 0, height = 0; // relative to the band
    // Text: the template with [expressions].
    QString text;
    ReportFont font;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    bool stretch = false; // grows downwards to show the whole text, and its band with it
    int frame = 0;        // FrameLeft | FrameTop | ...
    double frameWidth = 0.2;
    // Shown only when this expression gives a text that is neither empty nor "0"; a leading "!"
    // turns that round, and conditions joined by "&" must all hold. Empty: always shown.
    QString visibleIf;
    // Line: from (left, top) to (left + width, top + height).
    double lineWidth = 0.2;
    // Picture: loaded when the layout is read, once per file: objects of one file share it.
    QImage image;

    enum Frame { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8 };
};

struct ReportBand {
    enum Kind { ReportTitle, PageHeader, MasterData, PageFooter };
    Kind kind = MasterData;
    double height = 0;
    QString dataset;        // MasterData: the name of the data set it runs over
    int columns = 1;        // MasterData: records side by side (label sheets)
    double columnWidth = 0; // 0: the printable width divided by the columns
    double columnGap = 0;   // between columns
    double rowGap = 0;      // between rows of records
    QList<ReportObject> objects;
};

struct ReportLayout {
    QString name;
    double pageWidth = 210, pageHeight = 297; // portrait measures; landscape swaps them
    bool landscape = false;
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
    QList<ReportBand> bands;

    double paperWidth() const { return landscape ? pageHeight : pageWidth; }
    double paperHeight() const { return landscape ? pageWidth : pageHeight; }
    const ReportBand *band(ReportBand::Kind kind) const;

    // Limits that keep a hostile file from costing more than a clear message.
    static constexpr qint64 MaxFileBytes = 2 * 1024 * 1024;
    static constexpr int MaxBands = 64;
    static constexpr int MaxObjects = 4000;
    static constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;
    static constexpr int MaxPictureSide = 8000;

    // Reads a layout; pictures are taken from files in the layout's folder or below. Throws
    // ReportError naming the file and the line of the fault.
    static ReportLayout read(const QString &fileName);
    // The same for a layout in memory; pictures are looked for in folder ("" for none).
    static ReportLayout parse(const QByteArray &xml, const QString &folder,
                              const QString &sourceName);
};

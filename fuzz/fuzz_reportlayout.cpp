// Feeds arbitrary bytes as a report layout: what the reader accepts is laid out over a few rows
// with a few variables and its first page painted; every refusal must be a ReportError.
#include "report/reportEngine.h"
#include "report/reportLayout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

// fontconfig keeps the font patterns Qt's font database asks for until the process ends, and Qt
// never calls FcFini(); the leak check at exit would report those allocations, made and owned
// inside libfontconfig (stack: realloc/calloc <- libfontconfig FcValueSave, FcLangSetCopy).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        // No folder: a picture reference is refused, never read from the disk.
        ReportEngine engine(ReportLayout::parse(xml, QString(), QStringLiteral("fuzz.fr3")));
        QList<QHash<QString, QVariant>> rows;
        for (int i = 0; i < 30; ++i)
            rows.append(
                {{QStringLiteral("a"), QStringLiteral("row %1").arg(i)}, {QStringLiteral("b"), i}});
        ReportRowsDataSet people(QStringLiteral("people"),
                                 {QStringLiteral("a"), QStringLiteral("b")}, rows);
        engine.setDataSet(&people);
        engine.setVariable(QStringLiteral("title"), QStringLiteral("'A ''quoted'' title'"));
        engine.setVariable(QStringLiteral("tmpl"), QStringLiteral("[people.a] / [title]"));
        engine.setVariable(QStringLiteral("loop"), QStringLiteral("[loop]"));
        const PreparedReport report = engine.prepare();
        if (report.pages.isEmpty())
            std::abort(); // a prepared report always has a page
        QImage image(200, 280, QImage::Format_RGB32);
        image.setDotsPerMeterX(1000);
        image.setDotsPerMeterY(1000);
        QPainter painter(&image);
        report.paintPage(0, painter);
        (void)report.plainText();
    } catch (const ReportError &) {
    }
    return 0;
}

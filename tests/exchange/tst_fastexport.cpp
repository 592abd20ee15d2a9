/*
 * Triggers the main window's export actions and checks what comes out: files on disk, the
 * clipboard text and the URL passed to the desktop. Each test fills the data root of its own
 * TestWindow, starts the window and then triggers actions by name. Dialogs and Desktop are steered
 * through static hooks, so a file name or an opener has to be set before the trigger that uses it.
 */
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "platform/desktop.h"
#include "store/dataModul.h"
#include "store/vCard.h"
#include "testWindow.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// A file that cannot be opened gives an empty array, so a missing export fails at the caller's
// content check.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Types into a field of the contact form without storing.
void type(Tmain &main, const char *field, const QString &text)
{
    auto *edit = control<QLineEdit>(&main, field);
    edit->setFocus();
    // Selecting the old text lets the first key replace it, so "Alt" becomes "Neu" and not a mix
    // of both. Key events are used because setText() would not emit textEdited().
    edit->selectAll();
    QTest::keyClicks(edit, text);
}
} // namespace

// The fast export and the export of the selection, as the main window's commands run them: the
// contact as the form shows it, unsaved edits included.
class TestFastExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setTestMode(true); }
    // Qt Test calls this after each test function, failed ones too. The opener set in
    // threeWaysFromTheForm() refers to a local list and must not stay installed once that function
    // has returned.
    void cleanup()
    {
        Desktop::setOpener({});
        Desktop::setDefaultApplicationQuery({});
    }
    void threeWaysFromTheForm();
    void contactsProgramMissingDisablesTheEntry();
    void selectionAsVCard();
};

void TestFastExport::threeWaysFromTheForm()
{
    Desktop::setDefaultApplicationQuery([](const QString &mime) {
        return mime == QLatin1String("text/vcard") ? QStringLiteral("contacts.desktop") : QString();
    });
    TestWindow w;
    // The last argument is SQL text, so the string value carries its own single quotes.
    w.root.addContact(QStringLiteral("Alt"), QStringLiteral("Anna"), QStringLiteral("city"),
                      QStringLiteral("'Bonn'"));
    w.root.setPref(QStringLiteral("program"), QStringLiteral("edit"), QStringLiteral("1"));
    QVERIFY(w.start());
    type(*w.main, "DBEditLastname", QStringLiteral("Neu"));
    QTemporaryDir dir;

    // vCard 2.1: the typed name with ".vcf" added; the dot of an initial is no extension.
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("A. Neu")));
    w.main->action(QStringLiteral("menuItemFastExportVcard"))->trigger();
    const QByteArray card = readFile(dir.filePath(QStringLiteral("A. Neu.vcf")));
    QVERIFY2(card.startsWith("Begin:VCARD\r\nVERSION:2.1\r\nN:Neu;Anna;\r\nFN:Anna Neu\r\n"),
             card.constData());
    // The city is the fourth of seven ADR parts, hence three semicolons before and three after it.
    QVERIFY(card.contains("\r\nADR;HOME:;;;Bonn;;;\r\n"));

    // Clipboard: the line list, then the template.
    w.main->action(QStringLiteral("menuItemFastExportClipboard"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Neu\r\nAnna\r\nBonn\r\n"));
    QFile templ(w.root.root() + QStringLiteral("data/clipboard.txt"));
    QVERIFY(templ.open(QIODevice::WriteOnly));
    templ.write("[firstname] [lastname]\n[city] [birthday]");
    // Closing writes the buffered template to disk before the command reads it.
    templ.close();
    w.main->action(QStringLiteral("menuItemFastExportClipboard"))->trigger();
    // The template's single \n comes out as \r\n, and the last line gets one too. The empty
    // birthday leaves the blank in front of it: "Bonn ".
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Anna Neu\r\nBonn \r\n"));

    // The contacts program gets a vCard 3.0 file of the contact.
    QAction *program = w.main->action(QStringLiteral("menuItemFastExportOutlook"));
    QVERIFY(program->isEnabled());
    QList<QUrl> opened;
    Desktop::setOpener([&opened](const QUrl &u) {
        opened << u;
        return true;
    });
    program->trigger();
    QCOMPARE(opened.size(), 1);
    TvCard read;
    QVERIFY(read.InsertFromFile(opened.first().toLocalFile()));
    QCOMPARE(read.vContacts.size(), 1);
    QCOMPARE(read.vContacts.first().LastName, QStringLiteral("Neu"));
    QCOMPARE(read.vContacts.first().vCardVersion, vv30);
    QVERIFY(opened.first().toLocalFile().startsWith(w.root.root() + QStringLiteral("tmp/")));
    QVERIFY(w.close());
}

void TestFastExport::contactsProgramMissingDisablesTheEntry()
{
    Desktop::setDefaultApplicationQuery([](const QString &) { return QString(); });
    TestWindow w;
    w.root.addContact(QStringLiteral("Alt"), QStringLiteral("Anna"));
    QVERIFY(w.start());
    QAction *program = w.main->action(QStringLiteral("menuItemFastExportOutlook"));
    QVERIFY(!program->isEnabled());
    QVERIFY2(program->toolTip().contains(QStringLiteral("text/vcard")),
             qPrintable(program->toolTip()));
    // The other two stay.
    QVERIFY(w.main->action(QStringLiteral("menuItemFastExportVcard"))->isEnabled());
    QVERIFY(w.close());
}

void TestFastExport::selectionAsVCard()
{
    TestWindow w;
    // Added against the alphabet, so that the order of insertion differs from the order expected
    // below.
    w.root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"));
    w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Jan"));
    QVERIFY(w.start());
    QTemporaryDir dir;
    Dialogs::setNextFileName(dir.filePath(QStringLiteral("Kunden St. Ingbert")));
    w.main->action(QStringLiteral("menuItemExportVcard"))->trigger();
    QCOMPARE(Dialogs::lastText(), QStringLiteral("2 Kontakte wurden exportiert."));
    const QByteArray bytes = readFile(dir.filePath(QStringLiteral("Kunden St. Ingbert.vcf")));
    // The comparison is case-sensitive: this export writes "BEGIN" and 4.0, the fast export to a
    // file "Begin" and 2.1.
    QCOMPARE(bytes.count("BEGIN:VCARD\r\nVERSION:4.0\r\n"), 2);
    // In the list's order.
    QVERIFY(bytes.indexOf("N:Albers;Jan") < bytes.indexOf("N:Zander;Ute"));
    QVERIFY(w.close());
}

QTEST_MAIN(TestFastExport)
#include "tst_fastexport.moc"

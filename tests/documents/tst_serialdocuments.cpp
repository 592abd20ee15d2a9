#include "documentTestSupport.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "documents/documentCommands.h"
#include "documents/letters.h"
#include "documents/serialDocuments.h"
#include "documents/serialdocForm.h"
#include "documents/xmlFillers.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

namespace {
const QDateTime Now(QDate(2024, 5, 6), QTime(7, 8, 9));

// Five contacts, listed by last name: a duplicate address, one that is part of another, one
// with its address only in the fallback column, values with ";" and a line break.
void addContacts(const TestDataRoot &root)
{
    const QString mailOrg = QStringLiteral("mail,organisation,street,definably1");
    root.addContact(QStringLiteral("Arm"), QStringLiteral("Anna"), mailOrg,
                    QStringLiteral("'anna@example.org','Ärzte','Weg 1',''"));
    root.addContact(QStringLiteral("Berg"), QStringLiteral("Bernd"), mailOrg,
                    QStringLiteral("'','','','bernd@alt.example'"));
    root.addContact(QStringLiteral("Cron"), QStringLiteral("Cem"), mailOrg,
                    QStringLiteral("'anna@example.org','','',''"));
    root.addContact(QStringLiteral("Dorn"), QStringLiteral("Dora"), mailOrg,
                    QStringLiteral("'nna@example.org','','',''"));
    root.addContact(QStringLiteral("Ehm"), QStringLiteral("Eva"), mailOrg,
                    QStringLiteral("'eva+x&bcc=evil@example.org','A;B','Zeile1'||char(13,10)||"
                                   "'Zeile2',''"));
}
} // namespace

// Serial documents on the contact list's selection: merge data, the word-processor copies,
// the data source, the recipients and the mail link, the dialog and the command.
class TestSerialDocuments : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;

    QString dataFolder() const { return store->root.root() + QStringLiteral("data/"); }
    QString tmpFolder() const { return store->root.root() + QStringLiteral("tmp/"); }
    SerialDocuments serial() const
    {
        return SerialDocuments(list.get(), dataFolder(), tmpFolder());
    }

private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init()
    {
        store = std::make_unique<TestStore>();
        addContacts(store->root);
        settings = std::make_unique<Settings>(store->root.prefIni());
        settings->setText(Keys::UserCity, QStringLiteral("Berlin"));
        settings->setText(Keys::UserStreet, QStringLiteral("Hauptstr. 1"));
        settings->setText(Keys::UserPhone, QStringLiteral("0301"));
        settings->setText(Keys::UserEmail, QStringLiteral("ich@example.org"));
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        QCOMPARE(list->showAll(), 5);
    }
    void cleanup()
    {
        list.reset();
        settings.reset();
        store.reset();
    }

    // One line per contact in list order, 27 fields each; ";" and line breaks become blanks.
    void mergeData()
    {
        int mended = -1;
        const QStringList lines = MergeData::lines(serial().selection(), &mended);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(mended, 2);
        for (const QString &line : lines)
            QCOMPARE(line.count(QLatin1Char(';')), 26);
        QCOMPARE(lines.at(1),
                 QStringLiteral("Arm;Anna;;;Weg 1;;;;;;;anna@example.org;;Ärzte;;;;;;;;;"
                                ";;;;"));
        QVERIFY(lines.at(5).startsWith(QStringLiteral("Ehm;Eva;;;Zeile1  Zeile2;")));
        QVERIFY(lines.at(5).contains(QStringLiteral(";A B;")));
        const QString file = tmpFolder() + QStringLiteral("merge.txt");
        MergeData::write(file, lines.mid(0, 2));
        QCOMPARE(DocumentTest::readFile(file),
                 Placeholders::mergeHeader().toLatin1() +
                     "\r\nArm;Anna;;;Weg 1;;;;;;;anna@example.org;;\xC4rzte;;;;;;;;"
                     ";;;;;\r\n");
        // The filter's selection and order.
        list->load(QStringLiteral("SELECT * FROM contacts WHERE lastname > 'B'"));
        list->sortBy(QStringLiteral("firstname"));
        QStringList names;
        for (const ContactRow &row : serial().selection())
            names << row.value(QStringLiteral("firstname"));
        QCOMPARE(names, (QStringList{QStringLiteral("Bernd"), QStringLiteral("Cem"),
                                     QStringLiteral("Dora"), QStringLiteral("Eva")}));
    }

    void recipients_data()
    {
        QTest::addColumn<bool>("failover");
        QTest::addColumn<int>("receiver2");
        QTest::addColumn<QStringList>("expected");
        const QString anna = QStringLiteral("anna@example.org");
        const QString eva = QStringLiteral("eva+x&bcc=evil@example.org");
        QTest::newRow("no failover") << false << 19 << QStringList{anna, eva};
        QTest::newRow("failover") << true << 19
                                  << QStringList{anna, QStringLiteral("bernd@alt.example"), eva};
        QTest::newRow("failover without column") << true << 0 << QStringList{anna, eva};
    }
    // Contacts without an address are skipped; duplicates and parts of collected addresses too.
    void recipients()
    {
        QFETCH(bool, failover);
        QFETCH(int, receiver2);
        QFETCH(QStringList, expected);
        settings->setBoolean(Keys::EmailFailover, failover);
        settings->setInteger(Keys::EmailReceiver2, receiver2);
        QCOMPARE(Recipients::collect(serial().selection(), Recipients::columns(*settings)),
                 expected);
    }

    // Addresses are percent-encoded, so none adds a header field; what does not fit is counted.
    void mailLinks()
    {
        const auto link = serial().mailLink(SerialDocuments::StandardBcc);
        QCOMPARE(link.url, QStringLiteral("mailto:ich@example.org?bcc=anna@example.org,"
                                          "eva%2Bx%26bcc%3Devil@example.org"));
        QCOMPARE(serial().mailLink(SerialDocuments::OutlookTo).url,
                 QStringLiteral("mailto:anna@example.org,eva%2Bx%26bcc%3Devil@example.org"));
        QCOMPARE(serial().mailLink(SerialDocuments::OutlookCc).url.section(QLatin1Char('='), 0, 0),
                 QStringLiteral("mailto:ich@example.org?cc"));
        const QStringList many{QStringLiteral("a@x.de"), QStringLiteral("bb@x.de"),
                               QStringLiteral("c@x.de")};
        const auto cut = MailtoLink::build(QString(), MailtoLink::Field::To, many, 23);
        QCOMPARE(cut.url, QStringLiteral("mailto:a@x.de,bb@x.de"));
        QCOMPARE(cut.taken, 2);
        QCOMPARE(cut.left, 1);
        list->load(QStringLiteral("SELECT * FROM contacts WHERE 0"));
        QCOMPARE(serial().mailLink(SerialDocuments::StandardCc).url,
                 QStringLiteral("mailto:ich@example.org?cc="));
    }

    // Both merges: the data file, the copy with the sender texts at the bookmarks, which
    // LibreOffice opens; the data source over oomerge.txt is written when it is missing.
    void merges()
    {
        const auto word =
            serial().wordMerge(DocumentTest::fixture(QStringLiteral("letter.docx")), Now);
        const QString folder = tmpFolder() + QStringLiteral("20240506_070809/");
        QCOMPARE(word.document, folder + QStringLiteral("letter.docx"));
        QCOMPARE(word.dataFile, folder + QStringLiteral("data.txt"));
        QCOMPARE(word.mended, 2);
        QCOMPARE(DocumentTest::readFile(word.dataFile).count("\r\n"), 6);
        QVERIFY(DocumentTest::entry(word.document, "word/document.xml")
                    .contains("<w:bookmarkEnd w:id=\"0\"/><w:r><w:t xml:space=\"preserve\">Berlin"
                              "</w:t></w:r>"));

        const auto libre =
            serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.ott")), Now);
        QCOMPARE(libre.dataFile, dataFolder() + QStringLiteral("oomerge.txt"));
        QCOMPARE(libre.document, folder + QStringLiteral("letter.ott"));
        QCOMPARE(DocumentTest::readFile(libre.dataFile), DocumentTest::readFile(word.dataFile));
        QVERIFY(DocumentTest::entry(libre.document, "styles.xml")
                    .contains("<text:bookmark text:name=\"userPhone\"/>0301"));

        const QString odb = dataFolder() + QStringLiteral("adresses.odb");
        const QByteArray raw = DocumentTest::readFile(odb);
        QCOMPARE(raw.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(raw.mid(38, 39), QByteArray("application/vnd.oasis.opendocument.base"));
        const QByteArray content = DocumentTest::entry(odb, "content.xml");
        QVERIFY(content.contains("xlink:href=\"" + QUrl::fromLocalFile(dataFolder()).toEncoded() +
                                 "\""));
        QVERIFY(content.contains("db:extension=\"txt\""));
        QVERIFY(content.contains("db:is-first-row-header-line=\"true\""));
        QVERIFY(content.contains("db:field=\";\""));
        // Present: kept; missing: written again.
        QFile(odb).open(QIODevice::WriteOnly | QIODevice::Truncate);
        serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.odt")), Now);
        QCOMPARE(DocumentTest::readFile(odb), QByteArray());
        QFile::remove(odb);
        serial().libreOfficeMerge(DocumentTest::fixture(QStringLiteral("letter.odt")), Now);
        QCOMPARE(DocumentTest::readFile(odb), raw);

        const QString conv = tmpFolder() + QStringLiteral("converted");
        QDir().mkpath(conv);
        const auto text = DocumentTest::convertAll({word.document, libre.document},
                                                   QStringLiteral("txt:Text (encoded):UTF8"), conv);
        const QString wordText = text.value(word.document);
        QVERIFY2(wordText.contains(QStringLiteral("Marke: OrtBerlin|")), qPrintable(wordText));
        // The template's placeholders are for letters, not for the merge.
        QVERIFY(wordText.contains(QStringLiteral("Name: [lastname], [firstname]")));
        const QString libreText = text.value(libre.document);
        QVERIFY2(libreText.contains(QStringLiteral("Marke: Berlin|")), qPrintable(libreText));
        QVERIFY(libreText.contains(QStringLiteral("Bereich: Hauptstr. 1|")));
    }

    // A Word template without its document is refused with the reason, and nothing is written
    // in its place.
    void wordMergeWithoutDocument()
    {
        ZipPackage zip;
        zip.add("word/other.xml", "<x/>");
        const QString templ = tmpFolder() + QStringLiteral("broken.docx");
        QString error;
        QVERIFY2(zip.write(templ, &error), qPrintable(error));
        try {
            serial().wordMerge(templ, Now);
            QFAIL("no error");
        } catch (const DocumentError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("\"word/document.xml\" fehlt")),
                     qPrintable(e.text()));
            QVERIFY(e.text().contains(QStringLiteral("broken.docx")));
        }
        QVERIFY(!QFileInfo::exists(tmpFolder() + QStringLiteral("20240506_070809/broken.docx")));
    }

    void bookmarks()
    {
        const Placeholders::Values v{{QStringLiteral("a"), QStringLiteral("<1>")},
                                     {QStringLiteral("b"), QStringLiteral("2")},
                                     {QStringLiteral("missing"), QStringLiteral("3")}};
        int found = 0;
        QCOMPARE(XmlFillers::setOpenDocumentBookmarks(
                     "<text:p><text:bookmark-start text:name=\"a\"/>x<text:span>y</text:span>"
                     "<text:bookmark-end text:name=\"a\"/></text:p><text:p>"
                     "<text:bookmark-start text:name=\"b\"/>p</text:p><text:p>q"
                     "<text:bookmark-end text:name=\"b\"/></text:p>",
                     v, &found),
                 QByteArray("<text:p><text:bookmark-start text:name=\"a\"/>&lt;1&gt;"
                            "<text:bookmark-end text:name=\"a\"/></text:p><text:p>"
                            "<text:bookmark-start text:name=\"b\"/>2p</text:p><text:p>q"
                            "<text:bookmark-end text:name=\"b\"/></text:p>"));
        QCOMPARE(found, 2);
        // A bookmark ending between paragraphs gets its text at the end of the one before.
        QCOMPARE(XmlFillers::insertAfterWordBookmarks(
                     "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:r><w:t>x</w:t></w:r></w:p>"
                     "<w:bookmarkEnd w:id=\"7\"/><w:p/>",
                     v, &found),
                 QByteArray("<w:p><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:r><w:t>x</w:t></w:r>"
                            "<w:r><w:t xml:space=\"preserve\">2</w:t></w:r></w:p>"
                            "<w:bookmarkEnd w:id=\"7\"/><w:p/>"));
        QCOMPARE(found, 1);
    }

    // The dialog: eight actions, serial e-mail not yet offered, reVal set by "Generieren".
    void dialog()
    {
        Tserialdoc d;
        auto *box = d.findChild<QComboBox *>(QStringLiteral("ComboBoxSelectAction"));
        QCOMPARE(box->count(), 8);
        QCOMPARE(box->itemText(7), QStringLiteral("Standard E-Mailprogramm BCC"));
        QVERIFY(!d.actionEnabled(SerialDocuments::SerialEmail));
        QVERIFY(d.actionEnabled(SerialDocuments::OutlookBcc));
        QCOMPARE(d.windowTitle(), QStringLiteral("Seriendokument generieren"));
        box->setCurrentIndex(6);
        d.findChild<QPushButton *>(QStringLiteral("buttonGenerate"))->click();
        QCOMPARE(d.reVal, 6);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        d.reVal = -1;
        d.findChild<QPushButton *>(QStringLiteral("buttonCancel"))->click();
        QCOMPARE(d.reVal, -1);
        QCOMPARE(box->currentIndex(), 6);
    }

    // The command in the main window hands the link to the desktop and says what it could not.
    void command()
    {
        TestWindow w;
        addContacts(w.root);
        w.root.setPref(QStringLiteral("user"), QStringLiteral("email"), QStringLiteral("ich@x.de"));
        QVERIFY(w.start());
        QAction *action = w.main->action(QStringLiteral("menuItemSerialDocument"));
        QVERIFY(action->isEnabled());
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F7));
        auto *commands = w.main->findChild<DocumentCommands *>();
        QVERIFY(commands);
        QList<QUrl> opened;
        bool answer = true;
        Desktop::setOpener([&](const QUrl &u) {
            opened << u;
            return answer;
        });
        Dialogs::clearShown();
        commands->runSerialAction(SerialDocuments::StandardCc);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:ich@x.de?cc=anna@example.org,"
                                "eva%2Bx%26bcc%3Devil@example.org"));
        QVERIFY(Dialogs::shown().isEmpty());
        answer = false;
        commands->runSerialAction(SerialDocuments::OutlookTo);
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().at(0).kind, Dialogs::Kind::Error);
        // Template choice cancelled: nothing is written.
        commands->runSerialAction(SerialDocuments::LibreOfficeMerge);
        QVERIFY(!QFileInfo::exists(w.root.root() + QStringLiteral("data/oomerge.txt")));
        Desktop::setOpener({});
        QVERIFY(w.close());
    }
};

QTEST_MAIN(TestSerialDocuments)
#include "tst_serialdocuments.moc"

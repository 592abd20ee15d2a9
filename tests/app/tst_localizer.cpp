/*
 * Tests that the program's texts follow the chosen language, from parsing one value of a language
 * file up to measuring translated windows on screen. The lower tests feed LanguageFile and
 * Localizer with small files in temporary folders, and Tprobe serves as a window whose texts are
 * known exactly. The upper tests start the main window through TestWindow and walk the table from
 * programWindows(), comparing windows and source code with the shipped files in res. The active
 * language is held by the single Localizer instance that the tests share, so cleanup() resets it
 * after each one. Two environment variables, CRVP_SCREENSHOT and CRVP_LNG_EXPECTED, make a run
 * write pictures or the expected German file besides testing.
 */
#include "backup/dbbackupForm.h"
#include "documents/reportForm.h"
#include "documents/serialdocForm.h"
#include "exchange/exportForm.h"
#include "exchange/importForm.h"
#include "exchange/mergeForm.h"
#include "exchange/stackForm.h"
#include "testWindow.h"

#include "app/infoForm.h"
#include "app/mainForm.h"
#include "app/preferencesForm.h"
#include "base/collapsiblePanel.h"
#include "base/dialogs.h"
#include "base/languageFile.h"
#include "base/localizer.h"
#include "base/windowLocalizer.h"
#include "carddav/carddavAccountsForm.h"
#include "mail/mailEditor.h"
#include "mail/mailForm.h"
#include "mail/singlemailForm.h"
#include "sqlmanager/sqlmanagerForm.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/dbconnectForm.h"
#include "store/groupFilterForm.h"
#include "store/groupForm.h"
#include "store/setTmpFilterForm.h"
#include "store/treeitemForm.h"
#include "sync/syncForm.h"
#include "web/analyzeForm.h"
#include "web/smsForm.h"
#include "web/websearchForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

namespace {

// Every window of the program, made as the program makes it, with the section of the language
// files it reads. A new window is one row here: from then on its texts must be in every shipped
// language file.
struct ProgramWindow {
    // Must equal what WindowLocalizer::section() returns for the window made by this row;
    // shippedFilesAreComplete() compares the two.
    const char *section;
    // The first two rows hand out windows obtained from the main window and the others make a new
    // one with it as an argument. The tests never delete a result, so treat the pointer as
    // borrowed.
    std::function<QWidget *(Tmain &)> make;
};
// The list is built on the first call and then shared. Its functions capture nothing and get the
// main window as an argument, so the same rows serve the separate TestWindow of each test. The row
// order matters within a test, because noTextIsCutOff() finds the section of a window by its
// index.
const QList<ProgramWindow> &programWindows()
{
    static const QList<ProgramWindow> windows{
        {"main", [](Tmain &m) -> QWidget * { return &m; }},
        {"preferences", [](Tmain &m) -> QWidget * { return m.preferencesDialog(); }},
        {"info", [](Tmain &m) -> QWidget * { return new Tinfo(&m); }},
        {"dbconnnect", [](Tmain &m) -> QWidget * { return new Tdbconnnect(&m); }},
        {"group", [](Tmain &m) -> QWidget * { return new Tgroup(&m); }},
        {"groupFilter", [](Tmain &m) -> QWidget * { return new TgroupFilter(&m); }},
        {"setTmpFilter", [](Tmain &m) -> QWidget * { return new TsetTmpFilter(&m); }},
        {"treeitem", [](Tmain &m) -> QWidget * { return new Ttreeitem(&m); }},
        {"import", [](Tmain &m) -> QWidget * { return new Timport(m.contactList(), &m); }},
        {"exporter", [](Tmain &m) -> QWidget * { return new Texporter(m.contactList(), &m); }},
        {"stack", [](Tmain &m) -> QWidget * { return new Tstack(m.contactList(), &m); }},
        {"mergeContacts",
         [](Tmain &m) -> QWidget * { return new TmergeContacts(m.contactList(), {}, &m); }},
        {"serialdoc", [](Tmain &m) -> QWidget * { return new Tserialdoc(&m); }},
        {"report", [](Tmain &m) -> QWidget * { return new Treport(m.contactList(), &m); }},
        {"sync", [](Tmain &m) -> QWidget * { return new Tsync(m.contactList(), &m); }},
        {"carddavAccounts",
         [](Tmain &m) -> QWidget * { return new TcarddavAccounts(m.contactList(), &m); }},
        {"dbbackup", [](Tmain &m) -> QWidget * { return new Tdbbackup(&m); }},
        {"sqlmanager", [](Tmain &m) -> QWidget * { return new Tsqlmanager(m.contactList(), &m); }},
        {"sms", [](Tmain &m) -> QWidget * { return new Tsms(&m.settings(), &m); }},
        {"websearch", [](Tmain &m) -> QWidget * { return new Twebsearch(&m.settings(), &m); }},
        {"analyze", [](Tmain &m) -> QWidget * { return new Tanalyze(m.contactList(), {}, &m); }},
        {"mail", [](Tmain &m) -> QWidget * { return new Tmail(m.contactList(), &m); }},
        {"singlemail", [](Tmain &m) -> QWidget * { return new Tsinglemail(&m.settings(), &m); }},
        {"edithyperlink", [](Tmain &m) -> QWidget * { return new Tedithyperlink(&m); }},
    };
    return windows;
}

// The room a text needs in a widget's font, mnemonic marks taken out, the widest line counted.
int textWidth(const QWidget *widget, const QString &text)
{
    // A doubled mark is a visible ampersand and a single one only underlines a letter. The doubled
    // ones are parked as \x01 first, because removing single marks straight away would take both
    // halves: "Save && &Close" becomes "Save \x01 &Close", then "Save \x01 Close", then "Save &
    // Close".
    QString plain = text;
    plain.replace(QLatin1String("&&"), QLatin1String("\x01"));
    plain.remove(QLatin1Char('&'));
    plain.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    int widest = 0;
    // Lines stand below each other, so their widths are not added. An empty text gives one empty
    // line and a width of 0.
    for (const QString &line : plain.split(QLatin1Char('\n')))
        widest = qMax(widest, widget->fontMetrics().horizontalAdvance(line));
    return widest;
}

// The texts of a shown window (or a part of it) that do not fit their widgets, one line each
// ("object: text").
QStringList cutOffTexts(QWidget *window)
{
    QStringList out;
    auto report = [&out](const QWidget *w, const QString &text, int need, int room) {
        out << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                   .arg(w->objectName(), text)
                   .arg(need)
                   .arg(room);
    };
    // The search goes through all levels below the window, so a hit may be deep inside a panel or
    // page. The window itself is not measured.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Dialogs that are children of the main window turn up in its search too, and comparing
        // top-level windows leaves them to their own row. The argument may be a single tab page,
        // hence window->window() and not window. Widgets on a tab page that is not in front count
        // as invisible, which is why the caller turns the pages.
        if (!w->isVisibleTo(window) || w->window() != window->window())
            continue;
        // A text shortened on purpose shows the whole text as its tooltip.
        auto fits = [w](const QString &text, int need, int room) {
            // Every string contains the empty string, so without the isEmpty() test an entry that
            // has an icon but no text would fit whatever its room.
            return need <= room || (!text.isEmpty() && w->toolTip().contains(text));
        };
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // For rich text the width of the source would count the tags as well, so such labels
            // are left out. With AutoText the label itself decides by mightBeRichText(), and the
            // same question is asked here.
            const bool rich =
                label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            // A wrapping label breaks its text into lines and a pixmap label shows no text, so a
            // one-line width says nothing about them.
            if (label->wordWrap() || label->text().isEmpty() || rich || !label->pixmap().isNull())
                continue;
            // The margin lies on both sides, the indent on one. An unset indent is -1 and must not
            // add room, so it counts as 0: a contents width of 100 with margin 2 and indent -1
            // leaves 96.
            const int room =
                label->contentsRect().width() - 2 * label->margin() - qMax(0, label->indent());
            const int need = textWidth(label, label->text());
            if (!fits(label->text(), need, room))
                report(label, label->text(), need, room);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (button->text().isEmpty())
                continue;
            // The style knows the text area of check boxes, radio buttons and push buttons under
            // separate names, so the kind is settled before the rectangle is asked for. Other
            // buttons finish inside the last branch and never reach the use of this variable.
            QStyle::SubElement element;
            if (qobject_cast<QCheckBox *>(button)) {
                element = QStyle::SE_CheckBoxContents;
            } else if (qobject_cast<QRadioButton *>(button)) {
                element = QStyle::SE_RadioButtonContents;
            } else if (qobject_cast<QPushButton *>(button)) {
                element = QStyle::SE_PushButtonContents;
            } else {
                auto *tool = qobject_cast<QToolButton *>(button);
                // Tool buttons that show just their icon have no visible text to cut. One that
                // follows the style is taken as such when it has an icon. Buttons of any further
                // class give a null pointer here and are skipped.
                if (!tool || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
                    (tool->toolButtonStyle() == Qt::ToolButtonFollowStyle &&
                     !tool->icon().isNull()))
                    continue;
                // The whole button is compared with its size hint, since text and icon can be
                // arranged in several ways. This path does not go through fits(), so a tooltip
                // does not excuse a narrow tool button.
                if (button->width() < button->sizeHint().width())
                    report(button, button->text(), button->sizeHint().width(), button->width());
                continue;
            }
            // initFrom() fills in just what all widgets have in common, such as rectangle, font
            // and state. Text and icon are copied by hand so that the style has them when it works
            // out the rectangle.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            int room = button->style()->subElementRect(element, &option, button).width();
            // The contents rectangle covers the icon and the text together, so the icon and a gap
            // of 4 pixels come off. A push button with 120 pixels and a 16 pixel icon keeps 100
            // for its text; a check box with the same figures keeps 96 after the next step.
            if (!button->icon().isNull())
                room -= button->iconSize().width() + 4;
            if (element == QStyle::SE_CheckBoxContents || element == QStyle::SE_RadioButtonContents)
                room -= 4; // the gap before the text
            const int need = textWidth(button, button->text());
            if (!fits(button->text(), need, room))
                report(button, button->text(), need, room);
        } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            // A tab bar that is too narrow is judged as one row against its size hint, and the
            // report names all its tabs joined by a bar, such as "One|Two|Three", not the single
            // tab that suffers.
            if (tabs->width() < tabs->sizeHint().width()) {
                QStringList texts;
                for (int t = 0; t < tabs->count(); ++t)
                    texts << tabs->tabText(t);
                report(tabs, texts.join(QLatin1Char('|')), tabs->sizeHint().width(), tabs->width());
            }
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // An editable box shows its text in a line edit that can scroll, so a long entry is
            // not lost there.
            if (combo->isEditable())
                continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = false;
            // This is the field without the arrow and the frame, as the current style draws it, so
            // the result depends on the style the test runs with.
            const int room = combo->style()
                                 ->subControlRect(QStyle::CC_ComboBox, &option,
                                                  QStyle::SC_ComboBoxEditField, combo)
                                 .width();
            // All entries are measured, not just the current one, because the user can choose any
            // of them and it must then fit the closed box.
            for (int item = 0; item < combo->count(); ++item) {
                const QString text = combo->itemText(item);
                int need = textWidth(combo, text);
                // The icon shares the field with the text, so its width and a gap of 4 pixels add
                // to the need.
                if (!combo->itemIcon(item).isNull())
                    need += combo->iconSize().width() + 4;
                if (!fits(text, need, room))
                    report(combo, text, need, room);
            }
        }
    }
    return out;
}

// Turns the inside of a C++ string literal, without its outer quotes, into the text it stands for.
// The letters n, t and r after a backslash become control characters; any other character stands
// for itself, which covers \" and \\. messageKeys() calls it for one literal at a time.
QString unescapeLiteral(const QString &body)
{
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is; the bounds test also
        // keeps the read below inside the string.
        if (body[i] != QLatin1Char('\\') || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        // Stepping over the escaped character here keeps it from being read again: in \\n the
        // second backslash is used up as a character, and the n that follows stays a plain letter.
        const QChar c = body[++i];
        out += c == QLatin1Char('n')   ? QChar(u'\n')
               : c == QLatin1Char('t') ? QChar(u'\t')
               : c == QLatin1Char('r') ? QChar(u'\r')
                                       : c;
    }
    return out;
}

// The message keys the code looks up, with their German defaults: every translate("key",
// "default" "continued") call in the sources, line breaks anywhere between its parts.
QMap<QString, QString> messageKeys()
{
    // The first group is the key, the second the whole run of literals standing side by side.
    // Inside a literal a backslash takes the next character with it, so \" does not end it. Both
    // arguments must be plain literals: a call with a variable or a QStringLiteral() is not
    // matched.
    static const QRegularExpression call(QString::fromUtf8(
        "\\btranslate\\(\\s*\"(\\w+)\"\\s*,\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)"));
    // Cuts the run found by the other expression back into single literals, the group being the
    // part between the quotes.
    static const QRegularExpression literal(QString::fromUtf8("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QMap<QString, QString> keys;
    // The sources are read from the source folder when the test runs, so that folder must be there
    // on the machine that runs it. Without it the map stays empty, which shippedFilesAreComplete()
    // notices by the number of messages.
    QDirIterator it(QStringLiteral(CRVP_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const auto hit = m.next();
            // Joined the way the C++ compiler joins neighbouring literals: "Save " followed by
            // "now?" on the next line gives "Save now?". Each part is unescaped before joining, so
            // an escape cannot reach across a boundary.
            QString def;
            for (auto l = literal.globalMatch(hit.captured(2)); l.hasNext();)
                def += unescapeLiteral(l.next().captured(1));
            // A key looked up in several places appears once. If the defaults differ, the one
            // scanned last stays, and the order of the scanned files is not fixed.
            keys.insert(hit.captured(1), def);
        }
    }
    return keys;
}

// The folder of the shipped language files. The slash at the end is needed, because file names are
// appended to the result without one.
QString resFolder()
{
    return QStringLiteral(CRVP_SOURCE_DIR "/res/");
}

// A window of the program's kind (its class is not one of Qt's) with one widget of every
// translated kind.
class Tprobe : public QDialog
{
    Q_OBJECT
public:
    // Raised by changeEvent(); a test reads it to see that the window was told about the language.
    int languageChanges = 0;
    // Adds a label to the layout, so the layout has to be set before the first call. The object
    // name is what the language file and the lookup functions below use.
    QLabel *label(const char *name, const QString &text)
    {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        layout()->addWidget(l);
        return l;
    }
    QComboBox *combo(const char *name, const QStringList &items)
    {
        auto *c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->addItems(items);
        layout()->addWidget(c);
        return c;
    }
    Tprobe()
    {
        setObjectName(QStringLiteral("Tprobe"));
        setWindowTitle(QStringLiteral("Probe"));
        // Passing the window installs the layout at once. label() and combo() fetch it with
        // layout() and would get a null pointer if this came later.
        new QVBoxLayout(this);
        // Each label stands for one case that windowsFollowTheLanguage() checks: a plain text, one
        // translated to nothing, one that keeps its German text because it is missing, one that
        // keeps it because its value is broken, one with a line break and quotes, one excluded, a
        // bare sign and one with markup.
        label("labelName", QStringLiteral("Name:"));
        label("labelEmpty", QStringLiteral("Leer"));
        label("labelMissing", QStringLiteral("Bleibt"));
        label("labelBroken", QStringLiteral("Kaputt"));
        label("labelLines", QStringLiteral("Zeile"));
        label("labelData", QStringLiteral("Daten"));
        label("labelSign", QStringLiteral("+"));
        label("HTMLabel1", QStringLiteral("<b>Fett</b>"));
        auto *save = new QPushButton(QStringLiteral("Speichern"), this);
        save->setObjectName(QStringLiteral("buttonSave"));
        save->setToolTip(QStringLiteral("Datensatz speichern"));
        layout()->addWidget(save);
        // The language file gives texts for just some entries of these boxes. In English the first
        // is expected as Red, Green, Blau, Gelb and the second as One, Zwei, so untranslated
        // entries must keep their place.
        combo("ComboBox1", {QStringLiteral("Rot"), QStringLiteral("Grün"), QStringLiteral("Blau"),
                            QStringLiteral("Gelb")});
        combo("ComboBox2", {QStringLiteral("Eins"), QStringLiteral("Zwei")});
        auto *table = new QTableWidget(1, 2, this);
        table->setObjectName(QStringLiteral("grid"));
        table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Stadt")});
        layout()->addWidget(table);
        auto *tabs = new QTabWidget(this);
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pageOne"));
        tabs->addTab(page, QStringLiteral("Seite"));
        layout()->addWidget(tabs);
        // The menu is never opened or put into the layout. Being a child of the window is enough
        // for its title and its action to be translated and for text() to find them.
        auto *menu = new QMenu(QStringLiteral("Datei"), this);
        menu->setObjectName(QStringLiteral("menuFile"));
        auto *open = menu->addAction(QStringLiteral("Öffnen"));
        open->setObjectName(QStringLiteral("menuItemOpen"));
        WindowLocalizer::exclude(this, {QStringLiteral("labelData")});
    }
    // Tries the kinds of object in turn. A name that does not exist gives the same empty string as
    // an empty text, so a check for an empty text proves something only while the object is known
    // to exist, as labelEmpty does through its German text.
    QString text(const char *name) const
    {
        QObject *o = findChild<QObject *>(QLatin1String(name));
        if (auto *l = qobject_cast<QLabel *>(o))
            return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(o))
            return b->text();
        if (auto *m = qobject_cast<QMenu *>(o))
            return m->title();
        if (auto *a = qobject_cast<QAction *>(o))
            return a->text();
        return QString();
    }
    // The box must exist, as there is no check for a null pointer.
    QStringList items(const char *name) const
    {
        auto *c = findChild<QComboBox *>(QLatin1String(name));
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    QStringList headers() const
    {
        auto *t = findChild<QTableWidget *>(QStringLiteral("grid"));
        return {t->horizontalHeaderItem(0)->text(), t->horizontalHeaderItem(1)->text()};
    }
    QString tabText() const { return findChild<QTabWidget *>()->tabText(0); }

protected:
    // Counts and then passes the event on, so the dialog still reacts to it as usual.
    void changeEvent(QEvent *e) override
    {
        if (e->type() == QEvent::LanguageChange)
            ++languageChanges;
        QDialog::changeEvent(e);
    }
};

// The bytes are handed on undecoded, so the copy a test writes has the same encoding as the
// original. If the file cannot be opened the result is empty, and the English comparisons of the
// tests fail.
QByteArray probeEnglish()
{
    QFile f(QStringLiteral(CRVP_TEST_DATA "/lng/probe.lng"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a message box without showing it and reads the label Qt gave its Yes button. The box is
// new on each call, so the label belongs to the language active at that moment.
QString messageBoxYes()
{
    QMessageBox box(QMessageBox::Question, QString(), QString(),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

// The menu must exist below the menu bar; a wrong name ends in a null pointer and not in a failed
// comparison.
QString menuTitle(Tmain &m, const char *name)
{
    return m.menuBar()->findChild<QMenu *>(QLatin1String(name))->title();
}
} // namespace

// QtTest runs the private slots as tests, apart from the ones with special names: initTestCase()
// runs once at the start, init() and cleanup() around each test and each data row, and
// valueGrammar_data() supplies the rows of valueGrammar(). The helper at the end sits in an
// ordinary private section so that it is not taken for a test.
class TestLocalizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }
    // Runs after failed tests too. A test may have pointed the Localizer at a temporary folder
    // that is gone by now, so the folder is set back first; then the empty name switches the
    // language off and the next test starts with the built-in German texts.
    void cleanup()
    {
        Localizer::instance().setFolder(resFolder());
        Localizer::instance().activate(QString());
    }

    void valueGrammar_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("text");
        // The value arrives as a C string in UTF-8, which ends at its first NUL. That is why the
        // row with a NUL inside builds its strings by hand.
        auto row = [](const char *name, const char *value, bool present, const QString &text) {
            QTest::newRow(name) << QString::fromUtf8(value) << present << text;
        };
        row("piece", "\"Speichern\"", true, QStringLiteral("Speichern"));
        row("doubled quote", "\"Ein \"\"Zitat\"\"\"", true, QStringLiteral("Ein \"Zitat\""));
        // Codes are decimal character numbers, and 13 and 10 are carriage return and line feed.
        // They stand between quoted pieces without any separator.
        row("line break", "\"Zeile 1\"#13#10\"Zeile 2\"", true,
            QStringLiteral("Zeile 1\r\nZeile 2"));
        row("codes only", "#65#228#8364", true, QStringLiteral("Aä€"));
        row("blanks between pieces", "  \"a\"  #66 \"c\"  ", true, QStringLiteral("aBc"));
        row("code inside quotes is text", "\"#13,\"", true, QStringLiteral("#13,"));
        QTest::newRow("NUL inside a piece")
            << (QStringLiteral("\"a") + QChar(0) + QStringLiteral("b\"")) << true
            << (QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // An empty pair of quotes is a valid text that happens to be empty, while an empty value
        // is no text at all. The two rows keep these cases apart: the first blanks a widget, the
        // second leaves its German text.
        row("empty quoted", "\"\"", true, QString());
        row("missing", "", false, QString());
        row("unclosed", "\"abc", false, QString());
        row("bare text", "abc", false, QString());
        row("text after piece", "\"a\" b", false, QString());
        row("hash without digits", "\"a\"#", false, QString());
        row("code zero", "#0", false, QString());
        // One more than 1114111, the highest Unicode code point.
        row("code too large", "#1114112", false, QString());
        // This is U+D800, the first of the surrogates, which are halves of a pair and not
        // characters of their own.
        row("surrogate", "#55296", false, QString());
        // The value would be 65, an A, but the eight digits are too many, so leading zeros count
        // towards the limit.
        row("too many digits", "#00000065", false, QString());
        row("two entries", "\"a\",\"b\"", false, QString());
    }
    void valueGrammar()
    {
        QFETCH(QString, value);
        QFETCH(bool, present);
        QFETCH(QString, text);
        const auto parsed = LanguageFile::parseText(value);
        // Compared before the value is used, so a wrong refusal stops the test here instead of
        // reading an empty optional below.
        QCOMPARE(parsed.has_value(), present);
        if (present) {
            QCOMPARE(*parsed, text);
            QVERIFY(!parsed->isNull() || text.isEmpty());
            // Quoting need not give back the original spelling, since "#65" and a quoted A mean
            // the same. It has to give something that parses to the same text, including quotes,
            // line breaks and the NUL.
            QCOMPARE(LanguageFile::parseText(LanguageFile::quote(text)), parsed);
        }
    }

    void listValues()
    {
        using E = LanguageFile::Entry;
        const auto list = [](const char *v) {
            return LanguageFile::parseList(QString::fromUtf8(v));
        };
        QCOMPARE(*list("\"a\",\"b\""), (QList<E>{QStringLiteral("a"), QStringLiteral("b")}));
        // Nothing between two commas is an absent entry, which differs from an empty text: the
        // widget keeps its own text at that position.
        QCOMPARE(*list("\"a\",,\"c\""),
                 (QList<E>{QStringLiteral("a"), std::nullopt, QStringLiteral("c")}));
        // A comma inside quotes belongs to the text, and blanks around the separating comma do not
        // count. Code 67 is the letter C.
        QCOMPARE(*list("\"a, b\" , #67"), (QList<E>{QStringLiteral("a, b"), QStringLiteral("C")}));
        // A comma at the end opens one more entry, so this list has two, the second absent.
        QCOMPARE(*list("\"a\","), (QList<E>{QStringLiteral("a"), std::nullopt}));
        // One bad spot makes the whole list invalid; the entries before it are not returned.
        QVERIFY(!list("\"a\";\"b\""));
        QVERIFY(!list("\"a\",\"b"));
    }

    void readsFiles()
    {
        QTemporaryDir dir;
        // UTF-16 with its byte-order mark, both byte orders, also with characters that have a
        // line-end byte in their code (U+4E0A, U+010D); a broken line and an unknown key in
        // between; the first of two equal keys counts; names in any case.
        const QString text = QStringLiteral(
            "[Strings]\r\nmessageA=\"Grüße\"\r\nbroken line\r\n"
            "unknownKey=\"x\"\r\nMESSAGEB=\"€\"\r\nmessageC=\"上č\"\r\nmessagea=\"second\"\r\n");
        for (const bool bigEndian : {false, true}) {
            // The byte-order mark is U+FEFF, whose bytes come as FE FF with the high byte first
            // and as FF FE with the low byte first.
            QByteArray bytes =
                bigEndian ? QByteArrayLiteral("\xFE\xFF") : QByteArrayLiteral("\xFF\xFE");
            for (const QChar c : text) {
                // U+4E0A shows why whole 16-bit units matter: its low byte is 0A, so a reader that
                // looks for line feeds byte by byte would cut the line inside the character.
                // U+010D does the same with 0D.
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
                // The length of 1 is given explicitly because one of the two bytes is 0 for plain
                // letters, and a zero byte would otherwise count as the end of a string.
                bytes += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1}
                                   : QByteArray{&lo, 1} + QByteArray{&hi, 1};
            }
            QFile f(dir.filePath(QStringLiteral("utf16.lng")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            // Closing writes out the buffered bytes; load() opens the file anew by its name.
            f.close();
            LanguageFile file;
            QVERIFY(file.load(f.fileName()));
            // A missing key turns into an empty string, so it shows up as a failed comparison and
            // not as a read of an empty optional.
            QCOMPARE(file.text(QStringLiteral("strings"), QStringLiteral("messageA"))
                         .value_or(QString()),
                     QStringLiteral("Grüße"));
            QCOMPARE(file.text(QStringLiteral("STRINGS"), QStringLiteral("messageB"))
                         .value_or(QString()),
                     QStringLiteral("€"));
            QCOMPARE(file.text(QStringLiteral("strings"), QStringLiteral("messageC"))
                         .value_or(QString()),
                     QStringLiteral("上č"));
        }
        LanguageFile missing;
        QVERIFY(!missing.load(dir.filePath(QStringLiteral("none.lng"))));
        QVERIFY(!missing.error().isEmpty());
        // A path that exists but is a folder must fail in the same way as a missing file, with an
        // error text.
        LanguageFile folder;
        QVERIFY(!folder.load(dir.path()));
        QVERIFY(!folder.error().isEmpty());
    }

    void languagesAndMessages()
    {
        // These names are also the file names without ".lng", and other tests loop over this list,
        // so a language added here needs its file in the res folder.
        QCOMPARE(Localizer::languageNames(),
                 (QStringList{"german", "english", "spanish", "french", "portuguese", "italian"}));
        QTemporaryDir dir;
        // The file is closed when the lambda ends, before anything loads it. A failing QVERIFY
        // leaves just the lambda, though the test is still marked as failed.
        auto write = [&](const char *name, const QByteArray &content) {
            QFile f(dir.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write("english.lng", probeEnglish());
        // English and French are the two files in this folder. Spanish is a known language without
        // a file here, which the last part of the test relies on.
        write("french.lng", "[probe]\nbuttonSave.Caption=\"Enregistrer\"\n");
        Localizer &l = Localizer::instance();
        l.setFolder(dir.path() + QLatin1Char('/'));
        QStringList errors;
        // The handler refers to the local list, while the Localizer outlives this test. It is
        // therefore taken out again at the end.
        l.setErrorHandler([&](const QString &e) { errors << e; });
        const QString key = QStringLiteral("messageHello");
        const QString def = QStringLiteral("Hallo");

        QVERIFY(l.activate(QStringLiteral("english")));
        QCOMPARE(l.activeName(), QStringLiteral("english"));
        QCOMPARE(translate(key, def), QStringLiteral("Hello"));
        // The file has no such key, so the default passed by the caller comes back.
        QCOMPARE(translate(QStringLiteral("messageOther"), def), def);
        // Unknown name: no language, German everywhere.
        QVERIFY(!l.activate(QStringLiteral("klingon")));
        QCOMPARE(l.activeIndex(), -1);
        QCOMPARE(translate(key, def), def);
        // A file without "strings": its windows are translated, its messages are German.
        QVERIFY(l.activate(QStringLiteral("french")));
        QCOMPARE(translate(key, def), def);
        QCOMPARE(*l.file().text(QStringLiteral("probe"), QStringLiteral("buttonSave.Caption")),
                 QStringLiteral("Enregistrer"));
        // A file that cannot be read: German texts, and the user is told once.
        QVERIFY(!l.activate(QStringLiteral("spanish")));
        // The second attempt has to fail like the first but must not report again, which the count
        // of one error below confirms.
        QVERIFY(!l.activate(QStringLiteral("spanish")));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains(QStringLiteral("spanish.lng")));
        QCOMPARE(translate(key, def), def);
        l.setErrorHandler({});
    }

    void windowsFollowTheLanguage()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("english.lng")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(probeEnglish());
        f.close();
        // The result is not used. The call makes sure the object exists before a window is shown,
        // as it is the one that puts texts into windows.
        WindowLocalizer::instance();
        Localizer &l = Localizer::instance();
        l.setFolder(dir.path() + QLatin1Char('/'));
        QVERIFY(l.activate(QStringLiteral("english")));

        // A window made after the activation takes its texts when it is shown.
        Tprobe probe;
        QCOMPARE(probe.text("buttonSave"), QStringLiteral("Speichern"));
        probe.show();
        // Used twice, after the first show and after a round trip through German. The second pass
        // shows that a window can be translated again from its restored texts.
        const auto checkEnglish = [&] {
            QCOMPARE(probe.windowTitle(), QStringLiteral("Probe window"));
            QCOMPARE(probe.text("buttonSave"), QStringLiteral("Save"));
            QCOMPARE(probe.findChild<QPushButton *>()->toolTip(),
                     QStringLiteral("Save the contact"));
            QCOMPARE(probe.text("labelEmpty"), QString());
            QCOMPARE(probe.text("labelMissing"), QStringLiteral("Bleibt"));
            QCOMPARE(probe.text("labelBroken"), QStringLiteral("Kaputt"));
            // The line break arrives as carriage return and line feed, exactly as the codes in the
            // file say, and is not turned into a single line feed.
            QCOMPARE(probe.text("labelLines"), QStringLiteral("Line 1\r\nLine 2 \"quoted\""));
            QCOMPARE(probe.text("labelData"), QStringLiteral("Daten"));
            QCOMPARE(probe.text("labelSign"), QStringLiteral("+"));
            QCOMPARE(probe.text("HTMLabel1"), QStringLiteral("<b>Bold</b>"));
            QCOMPARE(probe.items("ComboBox1"), (QStringList{"Red", "Green", "Blau", "Gelb"}));
            QCOMPARE(probe.items("ComboBox2"), (QStringList{"One", "Zwei"}));
            QCOMPARE(probe.headers(), (QStringList{"Name", "City"}));
            QCOMPARE(probe.tabText(), QStringLiteral("Page"));
            QCOMPARE(probe.text("menuFile"), QStringLiteral("&File"));
            QCOMPARE(probe.text("menuItemOpen"), QStringLiteral("&Open"));
        };
        checkEnglish();
        QVERIFY(probe.languageChanges > 0);

        // No language: every built-in text is back; the excluded and the sign were never touched.
        QVERIFY(!l.activate(QString()));
        QCOMPARE(probe.windowTitle(), QStringLiteral("Probe"));
        QCOMPARE(probe.text("buttonSave"), QStringLiteral("Speichern"));
        QCOMPARE(probe.text("labelEmpty"), QStringLiteral("Leer"));
        QCOMPARE(probe.text("labelLines"), QStringLiteral("Zeile"));
        QCOMPARE(probe.text("HTMLabel1"), QStringLiteral("<b>Fett</b>"));
        QCOMPARE(probe.items("ComboBox1"), (QStringList{"Rot", "Grün", "Blau", "Gelb"}));
        QCOMPARE(probe.items("ComboBox2"), (QStringList{"Eins", "Zwei"}));
        QCOMPARE(probe.headers(), (QStringList{"Name", "Stadt"}));
        QCOMPARE(probe.tabText(), QStringLiteral("Seite"));
        QCOMPARE(probe.text("menuItemOpen"), QStringLiteral("Öffnen"));
        // An open window follows an activation at once.
        QVERIFY(l.activate(QStringLiteral("english")));
        checkEnglish();

        // The keys a file must have for this window: the excluded and the sign are not among them.
        QStringList keys;
        for (const auto &t : WindowLocalizer::texts(&probe))
            keys << t.key;
        // A box has one key for all its entries and a table one for all its headers, so their
        // values are lists and not single texts.
        QVERIFY(keys.contains(QStringLiteral("ComboBox1.Items")));
        QVERIFY(keys.contains(QStringLiteral("grid.Columns.Header")));
        QVERIFY(keys.contains(QStringLiteral("HTMLabel1.HTMLText")));
        QVERIFY(!keys.contains(QStringLiteral("labelData.Caption")));
        QVERIFY(!keys.contains(QStringLiteral("labelSign.Caption")));
    }

    void mainWindowSwitchesAtRunTime()
    {
        TestWindow w;
        // Set before start(), since this part checks that the window comes up in the language
        // stored in the settings.
        w.root.setPref(QStringLiteral("program"), QStringLiteral("language"),
                       QStringLiteral("english"));
        QVERIFY(w.start());
        Tmain &m = *w.main;
        QComboBox *searchField = m.searchField();
        const int lastname = ContactsModel::columnOf(QStringLiteral("lastname"));
        const int definably1 = ContactsModel::columnOf(QStringLiteral("definably1"));
        // Asks the model on each call, so the same lambda can be used before and after a switch.
        const auto header = [&](int c) {
            return m.grid()->model()->headerData(c, Qt::Horizontal).toString();
        };
        const auto checkEnglish = [&] {
            QCOMPARE(menuTitle(m, "menuProgram"), QStringLiteral("Program"));
            QCOMPARE(m.action(QStringLiteral("menuItemNewDataset"))->text(),
                     QStringLiteral("New contact"));
            QCOMPARE(m.findChild<QToolButton *>(QStringLiteral("toolButtonNewDataset"))->toolTip(),
                     QStringLiteral("New contact (F2)"));
            QCOMPARE(header(lastname), QStringLiteral("Last name"));
            QCOMPARE(searchField->itemText(0), QStringLiteral("Last name"));
            // Names of the free fields come from the settings, their defaults in the language.
            QCOMPARE(header(definably1), QStringLiteral("Custom 1"));
            // Entry 18 of the search field is the one for definably1. The position is fixed here,
            // so a field inserted before it changes this number in all three checks.
            QCOMPARE(searchField->itemText(18), QStringLiteral("Custom 1"));
            QCOMPARE(m.findChild<QLabel *>(QStringLiteral("labelDefinably1"))->text(),
                     QStringLiteral("Custom 1:"));
            QCOMPARE(m.action(QStringLiteral("menuItemFilterAB"))->text(), QStringLiteral("A - B"));
            QCOMPARE(messageBoxYes(), QStringLiteral("&Yes"));
        };
        checkEnglish();
        // With CRVP_SCREENSHOT=<folder> the window is saved there in every language.
        const QString shots = qEnvironmentVariable("CRVP_SCREENSHOT");
        // Without the variable the list is empty and the loop does not run at all.
        for (const QString &language :
             shots.isEmpty() ? QStringList() : Localizer::languageNames()) {
            Localizer::instance().activate(language);
            m.resize(1100, 700);
            // Lets the event loop work for 50 ms, so that resizing and repainting are done before
            // the picture is taken.
            QTest::qWait(50);
            m.grab().save(shots + QLatin1Char('/') + language + QStringLiteral(".png"));
        }

        // Named explicitly because the screenshot loop leaves the last language active. From here
        // on the test is the same with or without pictures.
        Localizer::instance().activate(QStringLiteral("german"));
        QCOMPARE(menuTitle(m, "menuProgram"), QStringLiteral("Programm"));
        QCOMPARE(m.action(QStringLiteral("menuItemNewDataset"))->text(),
                 QStringLiteral("Neuer Datensatz"));
        // The column header and the search field have separate German texts for this field,
        // "Nachname" and "Name", although both are "Last name" in English.
        QCOMPARE(header(lastname), QStringLiteral("Nachname"));
        QCOMPARE(searchField->itemText(0), QStringLiteral("Name"));
        QCOMPARE(header(definably1), QStringLiteral("Definierbar 1"));
        QCOMPARE(searchField->itemText(18), QStringLiteral("Definierbar 1"));
        // Qt's own buttons on German questions.
        QCOMPARE(messageBoxYes(), QStringLiteral("&Ja"));

        // A name the user gave a free field stays whatever the language.
        w.root.setPref(QStringLiteral("fields"), QStringLiteral("label.definably1"),
                       QStringLiteral("Hobby"));
        // The new name is stored first and the switch comes after it, so the header and the search
        // field take up both with this activation.
        Localizer::instance().activate(QStringLiteral("english"));
        QCOMPARE(header(definably1), QStringLiteral("Hobby"));
        QCOMPARE(searchField->itemText(18), QStringLiteral("Hobby"));
        QCOMPARE(header(lastname), QStringLiteral("Last name"));
        QVERIFY(w.close());
    }

    // Every window in every shipped language at the size it opens with: no label, button, check
    // box, tab row or list entry is wider than the room its widget gives it (a text shortened on
    // purpose carries the whole text as its tooltip).
    void noTextIsCutOff()
    {
        TestWindow w;
        QVERIFY(w.start());
        // Each window is made once and used for all languages, in the order of programWindows().
        // It therefore goes through the switches the way a window does that stays around while the
        // user changes the language.
        QList<QWidget *> windows;
        for (const ProgramWindow &pw : programWindows())
            windows << pw.make(*w.main);
        // The contact form's panels are shown open.
        for (int n = 1; n <= 4; ++n)
            w.main->panel(n)->setCollapsed(false);
        // Collects the findings of all windows and languages, so that one run gives the full list
        // instead of stopping at the first.
        QString report;
        for (const QString &language : Localizer::languageNames()) {
            Localizer::instance().activate(language);
            for (int i = 0; i < windows.size(); ++i) {
                QWidget *window = windows[i];
                window->show();
                // Layouts and posted events have to be handled first; before that the widgets do
                // not have their final widths.
                QCoreApplication::processEvents();
                // Every page of every tab widget in turn.
                QStringList cuts = cutOffTexts(window);
                // For the main window this search also finds the tab widgets of its dialogs, which
                // are checked in their own turn and skipped here.
                for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
                    if (tabs->window() != window || !tabs->isVisibleTo(window))
                        continue;
                    // The page in front is remembered and put back, so that the next language
                    // finds the window as it was.
                    const int shown = tabs->currentIndex();
                    for (int page = 0; page < tabs->count(); ++page) {
                        tabs->setCurrentIndex(page);
                        QCoreApplication::processEvents();
                        // Only the page is searched, as the rest of the window was measured before
                        // the loop.
                        cuts << cutOffTexts(tabs->widget(page));
                    }
                    tabs->setCurrentIndex(shown);
                }
                // The page that was in front has been measured twice, once with the whole window
                // and once in its turn.
                cuts.removeDuplicates();
                for (const QString &cut : std::as_const(cuts))
                    report += QStringLiteral("%1 [%2] %3\n")
                                  .arg(language, QLatin1String(programWindows()[i].section), cut);
                // Hidden again so that the windows do not pile up and the next language begins
                // with a fresh show().
                window->hide();
            }
        }
        Localizer::instance().activate(QStringLiteral("german"));
        // The whole list, which may be longer than a failure message holds.
        for (const QString &line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            qInfo().noquote() << line;
        QVERIFY2(report.isEmpty(), "texts are cut off (listed above)");
        QVERIFY(w.close());
    }

    // Every shipped language file has every text of every window and every message the code
    // looks up, and every value in it can be read.
    void shippedFilesAreComplete()
    {
        // "none" is not one of the language names, so no language becomes active and the texts
        // gathered below are the built-in German ones.
        TestWindow w;
        w.root.setPref(QStringLiteral("program"), QStringLiteral("language"),
                       QStringLiteral("none"));
        QVERIFY(w.start());
        // section -> key -> built-in text, as the file writes it
        QMap<QString, QList<WindowLocalizer::Text>> expected;
        for (const ProgramWindow &pw : programWindows()) {
            QWidget *window = pw.make(*w.main);
            // Ties the table to the windows: a row with a wrong section name would otherwise be
            // compared with the wrong part of the files.
            QCOMPARE(WindowLocalizer::section(window), QString::fromLatin1(pw.section));
            QVERIFY(WindowLocalizer::isLocalized(window));
            expected[QString::fromLatin1(pw.section)] = WindowLocalizer::texts(window);
        }
        const QMap<QString, QString> messages = messageKeys();
        // Guards the scan of the sources. If it found nothing, because of a wrong folder or a
        // changed way of calling translate(), the comparison below would pass without checking a
        // single message.
        QVERIFY(messages.size() > 50);
        QVERIFY(messages.contains(QStringLiteral("messageSaveChanges")));
        for (auto it = messages.begin(); it != messages.end(); ++it)
            expected[QStringLiteral("strings")].append({it.key(), LanguageFile::quote(it.value())});
        // Comes before the comparison, so the file is also written when the test goes on to fail,
        // which is when it is needed.
        writeExpectedGerman(expected);

        // A percent sign with one digit, the form that QString::arg() replaces.
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        QString report;
        for (const QString &language : Localizer::languageNames()) {
            LanguageFile file;
            const QString fileName = resFolder() + language + QStringLiteral(".lng");
            // A file that cannot be loaded takes one line in the report, and the other languages
            // are still checked.
            if (!file.load(fileName)) {
                report += fileName + QStringLiteral(": ") + file.error() + QLatin1Char('\n');
                continue;
            }
            QString missing, broken;
            for (auto s = expected.cbegin(); s != expected.cend(); ++s) {
                QString lines;
                for (const WindowLocalizer::Text &t : s.value()) {
                    // The raw value is asked for and not the parsed text, so that a key with an
                    // unreadable value is reported as broken and not as missing.
                    const auto raw = file.raw(s.key(), t.key);
                    if (!raw) {
                        // Written as a line of the language file with the German value, so it can
                        // be copied there and translated.
                        lines += t.key + QLatin1Char('=') + t.value + QLatin1Char('\n');
                        continue;
                    }
                    // The same placeholders as the German text.
                    QStringList want, have;
                    for (auto m = placeholder.globalMatch(t.value); m.hasNext();)
                        want << m.next().captured();
                    for (auto m = placeholder.globalMatch(*raw); m.hasNext();)
                        have << m.next().captured();
                    // Sorted because a translation may put its placeholders in another order: "%1
                    // of %2" and "%2: %1" both give %1, %2. Repeats still count, so "%1 %1" does
                    // not match "%1".
                    want.sort();
                    have.sort();
                    // Parsed as a list since the value may belong to a box or a table; a single
                    // text is then a list of one entry.
                    if (!LanguageFile::parseList(*raw) || want != have)
                        broken += QStringLiteral("[%1] %2=%3\n").arg(s.key(), t.key, *raw);
                }
                // The section heading appears just for sections that lack something, which keeps
                // the report short.
                if (!lines.isEmpty())
                    missing += QStringLiteral("[%1]\n").arg(s.key()) + lines;
            }
            if (!missing.isEmpty())
                report +=
                    QStringLiteral("%1 lacks (German texts given):\n%2").arg(fileName, missing);
            if (!broken.isEmpty())
                report += QStringLiteral("%1 has values that cannot be read or whose "
                                         "placeholders differ from German:\n%2")
                              .arg(fileName, broken);
        }
        QVERIFY2(report.isEmpty(), qPrintable(QLatin1Char('\n') + report));
        QVERIFY(w.close());
    }

private:
    // With CRVP_LNG_EXPECTED=<file> the complete German file the code expects is written there.
    static void writeExpectedGerman(const QMap<QString, QList<WindowLocalizer::Text>> &expected)
    {
        // An unset variable reads as an empty string, and then nothing is written.
        const QString target = qEnvironmentVariable("CRVP_LNG_EXPECTED");
        if (target.isEmpty())
            return;
        QFile f(target);
        // On failure this leaves the helper alone, and the calling test carries on with its
        // comparison but counts as failed.
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray out;
        // The map hands out its sections in alphabetical order, and the messages were gathered
        // from a sorted map as well, so these parts keep their order from run to run. Each section
        // is its name in brackets, one key=value line per text and an empty line, all in UTF-8.
        for (auto s = expected.cbegin(); s != expected.cend(); ++s) {
            out += '[' + s.key().toUtf8() + "]\n";
            for (const WindowLocalizer::Text &t : s.value())
                out += t.key.toUtf8() + '=' + t.value.toUtf8() + '\n';
            out += '\n';
        }
        f.write(out);
    }
};

// Supplies main() with the application object that the windows need. The moc file is included
// after it because the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestLocalizer)
#include "tst_localizer.moc"

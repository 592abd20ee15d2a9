/*
 * Runs the preferences dialog against a real pref.ini: a case prepares the file, opens the dialog,
 * works its controls by object name, closes it and reads the file back. The rule behind the checks
 * is that closing stores what the user changed and leaves the rest alone, so values the dialog
 * cannot show, names that follow the language and edits made by hand survive. The file must be
 * prepared before start(), which brings up the window and the dialog. The cases share the window
 * w, made anew for each one, while the pass phrase file serves the whole run.
 */
#include "testWindow.h"

#include "app/mainForm.h"
#include "app/preferencesForm.h"
#include "base/collapsiblePanel.h"
#include "base/dialogs.h"
#include "base/iniFile.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "store/dataModul.h"

#include <QtTest>
#include <QtWidgets>

// The preferences dialog on a started program: what it shows from pref.ini and what it writes.
class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir m_phrases;
    // Built by init() and destroyed by cleanup(), so no case sees the settings or files of the one
    // before. It is null outside a case.
    std::unique_ptr<TestWindow> w;

    // Goes through w->main, so it may be called only once start() has created the window.
    Tpreferences *prefs() { return w->main->preferencesDialog(); }
    Settings &settings() { return w->main->settings(); }
    // A new IniFile for each call, so value() compares what is in the file and not what the
    // running program holds in its Settings.
    IniFile file() { return IniFile(w->root.prefIni()); }
    // The default "<missing>" tells an absent key from one stored with an empty value, which
    // several cases depend on.
    QString value(const char *section, const char *key)
    {
        return file().readString(QString::fromLatin1(section), QString::fromLatin1(key),
                                 QStringLiteral("<missing>"));
    }
    // Replaces pref.ini as a whole.
    void writeIni(const QString &text)
    {
        // Closed at the end of the function, so the text is in the file before the caller goes on
        // to start().
        QFile f(w->root.prefIni());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    void start()
    {
        QVERIFY(w->start());
        // Cleared before the dialog opens, not after: a message that opening itself brings up
        // stays in the record, and the cases on the unreadable password and the oversized
        // signature count it.
        Dialogs::clearShown(); // the database upgrade's notices
        prefs()->open();
        QVERIFY(prefs()->isVisible());
    }
    void closeWithButton()
    {
        // Clicks the real button, so the path from its signal to the storing is tested as well.
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonClose"), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        // Keeps the pass phrases in the temporary folder instead of the place used outside the
        // tests. It is set before init() builds the first window.
        SettingsCipher::setPassPhraseFile(m_phrases.filePath(QStringLiteral("passphrases")));
    }
    void init()
    {
        Dialogs::clearShown();
        w = std::make_unique<TestWindow>();
    }
    void cleanup()
    {
        // A case can end with the dialog open, for example when the dialog refused to close or a
        // check failed. It is closed while its window still exists, and w->main is tested because
        // start() may not have run.
        if (w->main && prefs()->isVisible())
            prefs()->reject();
        w.reset();
    }

    // Every way of closing stores, and a file the user did not change is left as it was, byte
    // for byte: values the dialog shows differently (a number the list does not offer, a call
    // monitor switch read as on) and keys it shows with their defaults are not written.
    void openAndCloseKeepsTheValues_data()
    {
        // The text of this column is appended to the file, so it has to bring its own section
        // header.
        QTest::addColumn<QString>("isdn");
        QTest::addColumn<QString>("close");
        // What the call monitor does with these keys: a missing or unreadable one is on.
        QTest::addColumn<bool>("message");
        QTest::addColumn<bool>("log");
        // In the second row log=0 is a readable number and the only value that shows as off. In
        // the third, "ja" and the empty text are no numbers, so both switches show as on.
        QTest::newRow("no isdn section, button") << QString() << "button" << true << true;
        QTest::newRow("isdn stored, Escape") << "[isdn]\nmessage=1\nsign=1\nnumber=0\nlog=0\n"
                                             << "escape" << true << false;
        QTest::newRow("isdn not a number, close box") << "[isdn]\nmessage=ja\nlog=\n"
                                                      << "closebox" << true << true;
    }
    void openAndCloseKeepsTheValues()
    {
        QFETCH(QString, isdn);
        QFETCH(QString, close);
        QFETCH(bool, message);
        QFETCH(bool, log);
        // Mixes values the lists know with ones they do not. Receiver 21 is free field 3 (21 - 18)
        // and 13 is the e-mail field; klingon is no language on offer, so that list shows no
        // selection, index -1. The keys for free field 4 and the caption of panel 1 are left out
        // to see their defaults.
        writeIni(QStringLiteral("[program]\ndocuments=1\nimages=1\nlanguage=klingon\n"
                                "webaction=2\nsyncport=20900\nemail.receiver1=21\n"
                                "email.receiver2=13\nemail.failover=1\n"
                                "[user]\nlastname=Muster\nstreet=Hauptstraße 1\n"
                                "[fields]\nlabel.definably3=Geburtsort\n"
                                "action.definably3=5\naction.phone=2\naction.mobile=99\n"
                                "handler1=/usr/bin/true\nparameter1=--call {value}\n"
                                "[smtp]\nserver=mail.example.org\nport=587\n"
                                "intervall=7\nssl=1\n"
                                "[layout]\ntab1.Font=#00ff00\ntab1.background=clYellow\n"
                                "tab2.Caption=Kontakt\ntab3.collaps=1\n"
                                "[variables]\nzeta=1\nalpha=Wert mit = darin\n") +
                 isdn);
        start();
        // The switch cannot be changed here, yet it must show the state that is in force.
        QVERIFY(!control<QCheckBox>(prefs(), "CheckBoxIsdnMessage")->isEnabled());
        QCOMPARE(control<QCheckBox>(prefs(), "CheckBoxIsdnMessage")->isChecked(), message);
        QCOMPARE(control<QCheckBox>(prefs(), "CheckBoxIsdnLog")->isChecked(), log);
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxLanguage")->currentIndex(), -1);
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxReceiver1")->currentText(),
                 QStringLiteral("Definierbar 3"));
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxReceiver2")->currentText(),
                 QStringLiteral("E-Mail"));
        QCOMPARE(control<QLineEdit>(prefs(), "EditLabelDefinably3")->text(),
                 QStringLiteral("Geburtsort"));
        QCOMPARE(control<QLineEdit>(prefs(), "EditLabelDefinably4")->text(),
                 QStringLiteral("Definierbar 4"));
        QCOMPARE(control<QLineEdit>(prefs(), "EditTabCaption1")->text(),
                 QStringLiteral("Persönlich"));
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxActionDefinably3")->currentText(),
                 QStringLiteral("Handler 2"));
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxWebAction")->currentText(),
                 QStringLiteral("Karte anzeigen"));
        QCOMPARE(control<QTabWidget>(prefs(), "pageControl")->currentWidget(),
                 control<QWidget>(prefs(), "TabSheetUser"));
        QVERIFY(!value("program", "app.grid").isEmpty()); // stored when opening
        // The comparison starts from the file as it stands after opening, since app.grid has been
        // stored by then; the text given to writeIni() would no longer match.
        QFile f(w->root.prefIni());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();

        // Button, Escape and close box are separate ways out of a dialog in Qt, and each must end
        // in the same storing code.
        if (close == QLatin1String("button"))
            closeWithButton();
        else if (close == QLatin1String("escape"))
            QTest::keyClick(prefs(), Qt::Key_Escape);
        else
            prefs()->close();
        QVERIFY(!prefs()->isVisible());

        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared as text, so that a failure prints something readable.
        QCOMPARE(QString::fromUtf8(f.readAll()), QString::fromUtf8(before));
        // Nothing was wrong and nothing changed, so closing must not bring up a message either.
        QVERIFY(Dialogs::shown().isEmpty());
    }

    // The names of the free fields and panels the user did not change stay out of the file, so
    // they follow the language; one set back to the language's text is the default again.
    void defaultNamesFollowTheLanguage()
    {
        // Hobby is a name of the user's own. Setting the field back to "Definierbar 2", the German
        // default, must remove the key and not store the default as a text, or the name would stay
        // German in another language.
        writeIni(QStringLiteral("[program]\nlanguage=german\n[fields]\nlabel.definably2=Hobby\n"));
        start();
        control<QLineEdit>(prefs(), "EditLabelDefinably2")
            ->setText(QStringLiteral("Definierbar 2"));
        closeWithButton();
        // The nine untouched names are checked along with the changed one: the fields show their
        // defaults, and those must not leak into the file.
        for (int n = 1; n <= 10; ++n)
            QCOMPARE(value("fields", qPrintable(QStringLiteral("label.definably%1").arg(n))),
                     QStringLiteral("<missing>"));
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(value("layout", qPrintable(QStringLiteral("tab%1.Caption").arg(n))),
                     QStringLiteral("<missing>"));
    }

    // What the user changed reaches the file in one write, which keeps a hand edit made while
    // the dialog was open: when the first change is announced, the file holds all of them.
    void changesAreWrittenAtOnce()
    {
        // The comment line and the city are there to be preserved: a rewrite of the whole file
        // from the dialog's contents would lose the one and revert the other.
        writeIni(QStringLiteral("[program]\nlanguage=german\n; eigene Notiz\n[user]\ncity=Bonn\n"));
        start();
        for (int n = 1; n <= 10; ++n)
            prefs()
                ->findChild<QLineEdit *>(QStringLiteral("EditLabelDefinably%1").arg(n))
                ->setText(QStringLiteral("Feld %1").arg(n));
        control<QLineEdit>(prefs(), "EditTabCaption4")->setText(QStringLiteral("Sonstiges"));
        control<QLineEdit>(prefs(), "EditUserLastname")->setText(QStringLiteral("Muster"));
        control<QCheckBox>(prefs(), "CheckBoxDateSort")->setChecked(true);
        // Another program edits the file meanwhile.
        QVERIFY(IniFile(w->root.prefIni())
                    .writeString(QStringLiteral("user"), QStringLiteral("city"),
                                 QStringLiteral("Köln")));
        QStringList announced;
        bool completeAtFirst = false;
        QObject listener; // ends the connection with the test
        // The lambda refers to locals of this function. The listener is declared after them and so
        // destroyed before them, which cuts the connection while they still exist.
        connect(&settings(), &Settings::changed, &listener,
                [&](const QString &section, const QString &key) {
                    // The list is empty only at the first signal, because the append comes after
                    // this check. At that moment a value from each of the four edited sections
                    // must already be in the file; writing key by key with a signal after each
                    // would fail here.
                    if (announced.isEmpty())
                        completeAtFirst =
                            value("fields", "label.definably10") == QStringLiteral("Feld 10") &&
                            value("fields", "label.definably1") == QStringLiteral("Feld 1") &&
                            value("layout", "tab4.Caption") == QStringLiteral("Sonstiges") &&
                            value("user", "lastname") == QStringLiteral("Muster") &&
                            value("program", "datesort") == QStringLiteral("1");
                    announced << section + u'/' + key;
                });
        closeWithButton();
        // Ten field names, one panel caption, one last name and one switch make 13 changes. The
        // city is not among them: the user did not touch it.
        QCOMPARE(announced.size(), 13);
        QVERIFY(completeAtFirst);
        // The dialog was opened with Bonn and still shows it. Since only changed fields are
        // written, the Köln put in meanwhile stays.
        QCOMPARE(value("user", "city"), QStringLiteral("Köln"));
        QFile f(w->root.prefIni());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("; eigene Notiz\n"));
    }

    // A file without section variables gives an empty grid; a row added creates the section.
    void variablesGrid()
    {
        writeIni(QStringLiteral("[program]\nlanguage=german\n"));
        start();
        QCOMPARE(control<QTableWidget>(prefs(), "GridVariables")->rowCount(), 0);
        // Two clicks give two empty rows, 0 and 1. Column 0 holds the name and column 1 the value.
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonAddVariable"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonAddVariable"), Qt::LeftButton);
        control<QTableWidget>(prefs(), "GridVariables")
            ->item(0, 0)
            ->setText(QStringLiteral("gruss"));
        control<QTableWidget>(prefs(), "GridVariables")
            ->item(0, 1)
            ->setText(QStringLiteral("Hallo"));
        // A line in the file is split at its equals sign, so a name containing one could not be
        // read back as it was entered.
        control<QTableWidget>(prefs(), "GridVariables")->item(1, 0)->setText(QStringLiteral("a=b"));
        // A name the file cannot hold keeps the dialog open.
        closeWithButton();
        QVERIFY(prefs()->isVisible());
        QCOMPARE(Dialogs::shown().size(), 1);
        // The refusal also leads the user to the cause: the variables page comes to the front,
        // with the faulty row 1 as the current one.
        QCOMPARE(control<QTabWidget>(prefs(), "pageControl")->currentWidget(),
                 control<QWidget>(prefs(), "TabSheetVariables"));
        QCOMPARE(control<QTableWidget>(prefs(), "GridVariables")->currentRow(), 1);
        control<QTableWidget>(prefs(), "GridVariables")
            ->item(1, 0)
            ->setText(QStringLiteral("farbe"));
        control<QTableWidget>(prefs(), "GridVariables")
            ->item(1, 1)
            ->setText(QStringLiteral("blau"));
        closeWithButton();
        // Both rows arrive in the order of the grid. The refused attempt left nothing behind,
        // neither a doubled gruss nor an a=b.
        QCOMPARE(file().readSectionValues(QStringLiteral("variables")),
                 (QStringList{"gruss=Hallo", "farbe=blau"}));

        // A removed row stays in the file.
        prefs()->open();
        QCOMPARE(control<QTableWidget>(prefs(), "GridVariables")->rowCount(), 2);
        QCOMPARE(control<QTableWidget>(prefs(), "GridVariables")->item(1, 1)->text(),
                 QStringLiteral("blau"));
        // Takes gruss out of the grid. The row of farbe moves up to index 0, which is why the edit
        // below goes to item(0, 1).
        control<QTableWidget>(prefs(), "GridVariables")->selectRow(0);
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonRemoveVariable"), Qt::LeftButton);
        QCOMPARE(control<QTableWidget>(prefs(), "GridVariables")->rowCount(), 1);
        control<QTableWidget>(prefs(), "GridVariables")
            ->item(0, 1)
            ->setText(QStringLiteral("grün"));
        closeWithButton();
        // gruss is still in the file although its row is gone, and farbe is changed in its place
        // instead of being appended a second time.
        QCOMPARE(file().readSectionValues(QStringLiteral("variables")),
                 (QStringList{"gruss=Hallo", "farbe=grün"}));
    }

    // The limits 0 and 20 belong to the range; 21 and -1 lie just outside it. A word and an empty
    // field are refused like a number out of range.
    void interval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("21") << "21" << false;
        QTest::newRow("-1") << "-1" << false;
        QTest::newRow("text") << "fünf" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("20") << "20" << true;
    }
    void interval()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // A known value to fall back on: after a refused entry the file must still say 5.
        w->root.setPref(QStringLiteral("smtp"), QStringLiteral("intervall"), QStringLiteral("5"));
        start();
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetCommunication"));
        // A widget gets the keyboard focus only in the active window. Without this the wait for
        // hasFocus() could run out where no window manager activates the dialog.
        QApplication::setActiveWindow(prefs());
        control<QLineEdit>(prefs(), "EditSmtpIntervall")->setFocus();
        QTRY_VERIFY(control<QLineEdit>(prefs(), "EditSmtpIntervall")->hasFocus());
        control<QLineEdit>(prefs(), "EditSmtpIntervall")->setText(text);
        // Leaving the field.
        control<QLineEdit>(prefs(), "EditSmtpPort")->setFocus(Qt::TabFocusReason);
        if (accepted) {
            // There is no event to wait for when nothing should happen, so a short wait gives a
            // wrong message the time to appear.
            QTest::qWait(20);
            QVERIFY(Dialogs::shown().isEmpty());
        } else {
            // The message and the return of the focus may come through the event loop after the
            // field was left, hence the retrying checks.
            QTRY_COMPARE(Dialogs::shown().size(), 1);
            QCOMPARE(Dialogs::lastText(),
                     QStringLiteral("Bitte geben Sie eine Zahl zwischen 0 und 20 an!"));
            QTRY_VERIFY(control<QLineEdit>(prefs(), "EditSmtpIntervall")->hasFocus());
        }
        closeWithButton();
        // With the bad text still in the field the dialog refuses to close, so cleanup() finds it
        // open and rejects it.
        QCOMPARE(prefs()->isVisible(), !accepted);
        QCOMPARE(value("smtp", "intervall"), accepted ? text : QStringLiteral("5"));
    }

    // Receivers are selected by field number; a change that makes both lists name the same field
    // moves the list just changed off it.
    void receivers_data()
    {
        // The stored numbers are field numbers: 0 for none, 13 for e-mail and 19 to 28 for the
        // free fields 1 to 10. In the column changed, 0 means that no list is touched and toField
        // is ignored; 1 or 2 names the list the user changes.
        QTest::addColumn<int>("stored1");
        QTest::addColumn<int>("stored2");
        QTest::addColumn<QString>("shown1");
        QTest::addColumn<QString>("shown2");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("toField");
        QTest::addColumn<int>("written1");
        QTest::addColumn<int>("written2");
        QTest::newRow("defaults, no change") << 13 << 0 << "E-Mail"
                                             << "Nicht gewählt" << 0 << 0 << 13 << 0;
        // List 2 holds field 20. Choosing it in list 1 as well moves list 1 on to 21, and list 2
        // keeps its 20.
        QTest::newRow("list 1 onto list 2 moves to the next field")
            << 13 << 20 << "E-Mail"
            << "Definierbar 2" << 1 << 20 << 21 << 20;
        // Nothing follows field 28, so the way out is back to 27.
        QTest::newRow("list 1 onto list 2 at the last field moves back")
            << 13 << 28 << "E-Mail"
            << "Definierbar 10" << 1 << 28 << 27 << 28;
        // List 2 gives way in the other direction: the entry before field 19 is e-mail, 13. In the
        // next row the entry before e-mail is none, 0.
        QTest::newRow("list 2 onto list 1 moves to the previous entry")
            << 19 << 0 << "Definierbar 1"
            << "Nicht gewählt" << 2 << 19 << 19 << 13;
        QTest::newRow("list 2 onto E-Mail moves to none") << 13 << 25 << "E-Mail"
                                                          << "Definierbar 7" << 2 << 13 << 13 << 0;
        // Field 7 is not on offer, so list 1 shows an empty text; closing must leave the 7 and not
        // store the empty choice.
        QTest::newRow("a number the list does not offer stays")
            << 7 << 0 << ""
            << "Nicht gewählt" << 0 << 0 << 7 << 0;
    }
    void receivers()
    {
        QFETCH(int, stored1);
        QFETCH(int, stored2);
        QFETCH(QString, shown1);
        QFETCH(QString, shown2);
        QFETCH(int, changed);
        QFETCH(int, toField);
        QFETCH(int, written1);
        QFETCH(int, written2);
        writeIni(QStringLiteral("[program]\nemail.receiver1=%1\nemail.receiver2=%2\n")
                     .arg(stored1)
                     .arg(stored2));
        start();
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxReceiver1")->currentText(), shown1);
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxReceiver2")->currentText(), shown2);
        if (changed) {
            QComboBox *box = changed == 1 ? control<QComboBox>(prefs(), "ComboBoxReceiver1")
                                          : control<QComboBox>(prefs(), "ComboBoxReceiver2");
            // The entries are found by the text they show: 13 is E-Mail, and 20 gives "Definierbar
            // 2" (20 - 18).
            const QString name = toField == 13 ? QStringLiteral("E-Mail")
                                               : QStringLiteral("Definierbar %1").arg(toField - 18);
            box->setCurrentIndex(box->findText(name));
        }
        closeWithButton();
        QCOMPARE(value("program", "email.receiver1").toInt(), written1);
        QCOMPARE(value("program", "email.receiver2").toInt(), written2);
    }

    // Font colours in the "#" form, backgrounds in the colour-string form, both kept as written
    // until the user picks another colour; Reset brings the defaults; the panels follow on close.
    void layoutColours()
    {
        // The file mixes a named colour, both number forms and, in tab3.Font, a text that is no
        // colour at all.
        writeIni(QStringLiteral("[layout]\ntab1.Font=#00ff00\ntab1.background=clYellow\n"
                                "tab2.background=$00112233\ntab3.Font=kaputt\n"));
        start();
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetLayout"));
        QVERIFY(control<QPushButton>(prefs(), "buttonReset")->isVisible());
        // The field previews its panel's colours: clYellow becomes #ffff00. The "$" form has its
        // bytes in the order blue, green, red, so $00112233 means red 33, green 22, blue 11 and
        // shows as #332211.
        QVERIFY(control<QLineEdit>(prefs(), "EditTabCaption1")
                    ->styleSheet()
                    .contains(QStringLiteral("#ffff00")));
        QVERIFY(control<QLineEdit>(prefs(), "EditTabCaption2")
                    ->styleSheet()
                    .contains(QStringLiteral("#332211")));
        // Cancelling the colour dialog changes nothing.
        Dialogs::setNextColor(QColor());
        // An invalid QColor is what a cancelled colour dialog returns. tab1.Font must therefore
        // still be #00ff00 after closing.
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonTabFont1"), Qt::LeftButton);
        // The same colour goes to the font and the background of panel 2, to compare the two ways
        // of writing it.
        Dialogs::setNextColor(QColor(0x12, 0x34, 0x56));
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonTabFont2"), Qt::LeftButton);
        Dialogs::setNextColor(QColor(0x12, 0x34, 0x56));
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonTabBackground2"), Qt::LeftButton);
        control<QLineEdit>(prefs(), "EditTabCaption2")->setText(QStringLiteral("Anschrift"));
        closeWithButton();
        QCOMPARE(value("layout", "tab1.Font"), QStringLiteral("#00ff00"));
        QCOMPARE(value("layout", "tab1.background"), QStringLiteral("clYellow"));
        // Red 12, green 34, blue 56 is written in that order for the font, and reversed after two
        // zeros for the background: $00563412.
        QCOMPARE(value("layout", "tab2.Font"), QStringLiteral("#123456"));
        QCOMPARE(value("layout", "tab2.background"), QStringLiteral("$00563412"));
        // The unreadable colour was not changed by the user, so it stays as it stands until Reset
        // is used.
        QCOMPARE(value("layout", "tab3.Font"), QStringLiteral("kaputt"));
        // The panel in the open main window carries the new colour and name in its caption,
        // without a restart.
        QVERIFY(w->main->panel(2)->caption().contains(QStringLiteral("#123456")));
        QVERIFY(w->main->panel(2)->caption().contains(QStringLiteral("Anschrift")));

        prefs()->open();
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetProgram"));
        // Reset shows on the layout page only; here another page is in front.
        QVERIFY(!control<QPushButton>(prefs(), "buttonReset")->isVisible());
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetLayout"));
        // Moves panel 1 away from its default, so that the check below can see Reset put it back.
        // By default panel 1 is open and panel 2 collapsed.
        control<QCheckBox>(prefs(), "CheckBoxTabCollaps1")->setChecked(true);
        QTest::mouseClick(control<QPushButton>(prefs(), "buttonReset"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>(prefs(), "EditTabCaption2")->text(), QStringLiteral("Privat"));
        QVERIFY(!control<QCheckBox>(prefs(), "CheckBoxTabCollaps1")->isChecked());
        QVERIFY(control<QCheckBox>(prefs(), "CheckBoxTabCollaps2")->isChecked());
        // Reset does not store; closing does.
        QCOMPARE(value("layout", "tab2.Caption"), QStringLiteral("Anschrift"));
        closeWithButton();
        for (int n = 1; n <= 4; ++n) {
            // Read through the settings first, then from the file below: colours set by Reset are
            // stored as values, and this also replaces the unreadable one of panel 3.
            QCOMPARE(settings().text(Keys::tabFont(n)), QStringLiteral("#FFFFFF"));
            QCOMPARE(settings().text(Keys::tabBackground(n)), QStringLiteral("$00C4CCD0"));
        }
        QCOMPARE(value("layout", "tab1.Font"), QStringLiteral("#FFFFFF"));
        QCOMPARE(value("layout", "tab3.Font"), QStringLiteral("#FFFFFF"));
        // The caption is the language's own again.
        QCOMPARE(value("layout", "tab2.Caption"), QStringLiteral("<missing>"));
        // With the key gone, the settings supply the name from the current language.
        QCOMPARE(settings().text(Keys::tabCaption(2)), QStringLiteral("Privat"));
        QVERIFY(w->main->panel(2)->isCollapsed());
    }

    void smtpPasswordStoredEncrypted()
    {
        start();
        // Has characters outside ASCII, so the test also covers their way through the cipher and
        // back.
        const QString password = QStringLiteral("Pässwort €1");
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetCommunication"));
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmtpPassword")->echoMode(), QLineEdit::Password);
        // Typed as the user pastes it (key clicks are ASCII only).
        control<QLineEdit>(prefs(), "EditSmtpPassword")->setFocus();
        // insert() counts as an edit and sets the field's modified flag, whereas setText() would
        // clear it.
        control<QLineEdit>(prefs(), "EditSmtpPassword")->insert(password);
        closeWithButton();
        const QString stored = value("smtp", "password");
        // The file must hold something, but not the readable part of the password; that the right
        // text was enciphered shows only when secret() gives it back.
        QVERIFY(!stored.isEmpty() && !stored.contains(QStringLiteral("Pässwort")));
        QCOMPARE(settings().secret(Keys::SmtpPassword), password);

        // Shown again; closing without typing leaves the stored text as it is.
        prefs()->open();
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmtpPassword")->text(), password);
        closeWithButton();
        // Compares the stored text and not the password: closing without an edit must not write
        // the key again, not even with an equivalent cipher text.
        QCOMPARE(value("smtp", "password"), stored);
    }

    // The SMS gateway's account and the web services' addresses; the password enciphered.
    void webServicesAccount()
    {
        start();
        // No address is stored yet, so the field shows the default.
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmsServer")->text(),
                 QStringLiteral("https://crvp.example.org"));
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmsPassword")->echoMode(), QLineEdit::Password);
        control<QLineEdit>(prefs(), "EditSmsServer")->setText(QStringLiteral("https://gw.example"));
        control<QLineEdit>(prefs(), "EditSmsEmail")->setText(QStringLiteral("ich@example.org"));
        control<QLineEdit>(prefs(), "EditAnalysisServer")
            ->setText(QStringLiteral("https://a.example"));
        control<QLineEdit>(prefs(), "EditSmsPassword")->setFocus();
        control<QLineEdit>(prefs(), "EditSmsPassword")->insert(QStringLiteral("Gehéim&1"));
        closeWithButton();
        QCOMPARE(value("web", "sms.server"), QStringLiteral("https://gw.example"));
        QCOMPARE(value("web", "sms.email"), QStringLiteral("ich@example.org"));
        QCOMPARE(value("web", "analysis.server"), QStringLiteral("https://a.example"));
        const QString stored = value("web", "sms.password");
        // Only the ASCII beginning is searched for, so the check does not hang on how the é would
        // be written.
        QVERIFY(!stored.isEmpty() && !stored.contains(QStringLiteral("Geh")));
        QCOMPARE(settings().secret(Keys::WebSmsPassword), QStringLiteral("Gehéim&1"));
        prefs()->open();
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmsPassword")->text(),
                 QStringLiteral("Gehéim&1"));
        closeWithButton();
        QCOMPARE(value("web", "sms.password"), stored);
    }

    // A stored password that cannot be read is reported and not replaced by the empty field.
    void unreadablePasswordIsKept()
    {
        // Stored before start(), so the dialog meets it on opening.
        w->root.setPref(QStringLiteral("smtp"), QStringLiteral("password"),
                        QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
        start();
        // start() cleared the record just before opening, so this one message comes from opening
        // the dialog.
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(control<QLineEdit>(prefs(), "EditSmtpPassword")->text(), QString());
        // The field is empty because nothing could be read, not because the user emptied it.
        // Taking it for a change would overwrite the stored password.
        closeWithButton();
        QCOMPARE(value("smtp", "password"),
                 QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    }

    void programOptions()
    {
        start();
        control<QTabWidget>(prefs(), "pageControl")
            ->setCurrentWidget(control<QWidget>(prefs(), "TabSheetProgram"));
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxLanguage")->currentText(),
                 QStringLiteral("german"));
        // root() already ends with a slash, so the folder name is simply appended.
        QCOMPARE(control<QLineEdit>(prefs(), "EditDataPath")->text(),
                 w->root.root() + QStringLiteral("data/"));
        QVERIFY(control<QLineEdit>(prefs(), "EditDataPath")->isReadOnly());
        // Contact images only with documents.
        control<QCheckBox>(prefs(), "CheckBoxImages")->click();
        // The click had ticked the box; it is taken back when the message appears. Once documents
        // are on, the same click holds.
        QVERIFY(!control<QCheckBox>(prefs(), "CheckBoxImages")->isChecked());
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Bitte aktivieren Sie zuerst die Speicherung von Dokumenten!"));
        control<QCheckBox>(prefs(), "CheckBoxDocuments")->click();
        control<QCheckBox>(prefs(), "CheckBoxImages")->click();
        QVERIFY(control<QCheckBox>(prefs(), "CheckBoxImages")->isChecked());
        // The local mail program takes the place of the SMTP server and the signature.
        control<QCheckBox>(prefs(), "CheckBoxLocalMail")->click();
        // The fields are only locked, and a second click opens them again.
        QVERIFY(!control<QLineEdit>(prefs(), "EditSmtpServer")->isEnabled());
        QVERIFY(!control<QPlainTextEdit>(prefs(), "MemoSignature")->isEnabled());
        control<QCheckBox>(prefs(), "CheckBoxLocalMail")->click();
        QVERIFY(control<QLineEdit>(prefs(), "EditSmtpServer")->isEnabled());
        // Stands in for the choice in the file dialog, so it must be set before the button is
        // clicked.
        Dialogs::setNextFileName(QStringLiteral("/usr/bin/env"));
        QTest::mouseClick(control<QToolButton>(prefs(), "buttonHandler2"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>(prefs(), "EditHandler2")->text(),
                 QStringLiteral("/usr/bin/env"));
        // The ampersand must reach the file as it is, neither doubled nor dropped as a mnemonic.
        control<QLineEdit>(prefs(), "EditUserOrganisation")->setText(QStringLiteral("Muster & Co"));
        closeWithButton();
        QCOMPARE(value("program", "documents"), QStringLiteral("1"));
        QCOMPARE(value("program", "images"), QStringLiteral("1"));
        QCOMPARE(value("fields", "handler2"), QStringLiteral("/usr/bin/env"));
        QCOMPARE(value("user", "organisation"), QStringLiteral("Muster & Co"));
        // The main window follows at once.
        QVERIFY(w->main->acceptDrops());
    }

    void signature()
    {
        const QString fileName = w->root.root() + QStringLiteral("data/signature.txt");
        start();
        QCOMPARE(control<QPlainTextEdit>(prefs(), "MemoSignature")->toPlainText(), QString());
        // Inserted as plain text, so the memo keeps the tags as characters; the preview renders
        // them and shows only the words.
        control<QPlainTextEdit>(prefs(), "MemoSignature")
            ->insertPlainText(QStringLiteral("<b>Grüße</b> aus Köln"));
        QCOMPARE(control<QTextBrowser>(prefs(), "SignaturePreview")->toPlainText(),
                 QStringLiteral("Grüße aus Köln"));
        closeWithButton();
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file holds the source with its tags, in UTF-8, and not the rendered text.
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("<b>Grüße</b> aus Köln"));
        f.close();

        // A file of an older installation in the 8-bit code page is read and left as it was.
        const QByteArray ansi("Gr\xFC\xDF"
                              "e");
        // WriteOnly empties the file, so only the 8-bit text remains. The literal above is cut
        // before its last letter because e is a hex digit and would be read as part of the escape.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ansi);
        f.close();
        prefs()->open();
        // The byte FC cannot occur in UTF-8, so the text must be read in the older code page to
        // come out right.
        QCOMPARE(control<QPlainTextEdit>(prefs(), "MemoSignature")->toPlainText(),
                 QStringLiteral("Grüße"));
        closeWithButton();
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Still the same five bytes; storing the memo again would have turned ü and ß into two
        // bytes each.
        QCOMPARE(f.readAll(), ansi);
    }

    // A signature file that cannot be a signature is reported and never overwritten.
    void oversizedSignatureIsKept()
    {
        // Written before start(), since the dialog reads the signature when it opens.
        const QString fileName = w->root.root() + QStringLiteral("data/signature.txt");
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2 * 1024 * 1024, 'x'));
        f.close();
        start();
        QCOMPARE(Dialogs::shown().size(), 1);
        // The memo stays empty for want of a readable text. Closing must not take that for an
        // emptied signature, which the unchanged size proves.
        QCOMPARE(control<QPlainTextEdit>(prefs(), "MemoSignature")->toPlainText(), QString());
        closeWithButton();
        QCOMPARE(QFileInfo(fileName).size(), qint64(2 * 1024 * 1024));
    }

    // A stored name is matched as the localizer matches it, and kept as it is written.
    void languageNameInOtherCase()
    {
        // The list offers "english". It is selected despite the capital, but the spelling in the
        // file remains because the user chose nothing.
        w->root.setPref(QStringLiteral("program"), QStringLiteral("language"),
                        QStringLiteral("English"));
        start();
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxLanguage")->currentText(),
                 QStringLiteral("english"));
        closeWithButton();
        QCOMPARE(value("program", "language"), QStringLiteral("English"));
    }

    // Choosing a language re-texts the open windows at once and is stored on close.
    void languageChangeRetextsTheMainWindow()
    {
        start();
        // The pointer is used again after the switch: the texts change on the existing action,
        // which is not replaced by a new one.
        QAction *item = w->main->action(QStringLiteral("menuItemPReferences"));
        QCOMPARE(item->text(), QStringLiteral("Einstellungen"));
        // Not the default entry on purpose: the list's texts change with the language, and the
        // selection has to come through that.
        control<QComboBox>(prefs(), "ComboBoxWebAction")->setCurrentIndex(2);
        QComboBox *languages = control<QComboBox>(prefs(), "ComboBoxLanguage");
        const int english = languages->findText(QStringLiteral("english"));
        // findText() gives -1 for an entry that is missing.
        QVERIFY(english > 0);
        languages->setCurrentIndex(english);
        // setCurrentIndex() does not emit activated(), which a choice by the user does, so it is
        // emitted by hand.
        Q_EMIT languages->activated(english);
        QCOMPARE(item->text(), QStringLiteral("Preferences"));
        QCOMPARE(prefs()->windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(control<QComboBox>(prefs(), "ComboBoxWebAction")->currentIndex(), 2);
        closeWithButton();
        QCOMPARE(value("program", "language"), QStringLiteral("english"));
        // Back to German for the suites that follow.
        prefs()->open();
        // The list fetched earlier is still the right one, since prefs() opens the same dialog
        // again.
        const int german = languages->findText(QStringLiteral("german"));
        languages->setCurrentIndex(german);
        Q_EMIT languages->activated(german);
        QCOMPARE(item->text(), QStringLiteral("Einstellungen"));
        closeWithButton();
    }

    // Offscreen pictures of every page, for looking at the dialog: CRVP_SCREENSHOT_DIR=folder.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("CRVP_SCREENSHOT_DIR");
        // Without the variable the case counts as skipped, not as passed, and no window is
        // started.
        if (dir.isEmpty())
            QSKIP("CRVP_SCREENSHOT_DIR not set");
        start();
        for (int i = 0; i < control<QTabWidget>(prefs(), "pageControl")->count(); ++i) {
            control<QTabWidget>(prefs(), "pageControl")->setCurrentIndex(i);
            // Gives the page time to be laid out before it is grabbed. The files are numbered from
            // 0: page0.png, page1.png and so on.
            QTest::qWait(30);
            prefs()->grab().save(QStringLiteral("%1/page%2.png").arg(dir).arg(i));
        }
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"

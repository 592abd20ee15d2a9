#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "documents/serialDocuments.h"
#include "platform/desktop.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

namespace {

// What the walk does in a window it reaches: the buttons that lead through its first page or run
// its main action, by window class, each with what its page needs first, clicked one after the
// other. Windows not named here are opened and closed.
struct Step {
    const char *button;
    std::function<void(QWidget *)> prepare = {};
};
const QHash<QString, QList<Step>> &windowSteps()
{
    static const QHash<QString, QList<Step>> steps{
        {QStringLiteral("Tstack"), {{"buttonStack1"}}},
        // The whole import of a small file, with a birthday as people write it.
        {QStringLiteral("Timport"),
         {{"Button1",
           [](QWidget *w) {
               const QString csv = folders().tmp + QStringLiteral("walk.csv");
               QFile f(csv);
               if (f.open(QIODevice::WriteOnly))
                   f.write("Name,Vorname,Geburtstag\nNeu,Nina,15.03.1970\n");
               w->findChild<QLineEdit *>(QStringLiteral("AdvFileNameEdit1"))->setText(csv);
           }},
          {"Button3"},
          {"Button5"},
          {"buttonImport"}}},
        // A backup into the temporary folder; the connection is closed for it and comes back.
        {QStringLiteral("Tdbbackup"),
         {{"Button1"},
          {"Button3",
           [](QWidget *w) {
               w->findChild<QLineEdit *>(QStringLiteral("AdvDirectoryEdit1"))
                   ->setText(folders().tmp);
           }}}},
        {QStringLiteral("Texporter"),
         {{"buttonExport",
           [](QWidget *w) {
               w->findChild<QComboBox *>(QStringLiteral("ComboBox1"))->setCurrentIndex(1);
               Dialogs::setNextFileName(folders().tmp + QStringLiteral("walk-export.csv"));
           }}}},
        {QStringLiteral("Treport"),
         {{"buttonExecute",
           [](QWidget *w) {
               w->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(0);
           }}}},
        // Serial mail to the list through the desktop's mail program.
        {QStringLiteral("Tserialdoc"),
         {{"buttonGenerate",
           [](QWidget *w) {
               w->findChild<QComboBox *>(QStringLiteral("ComboBoxSelectAction"))
                   ->setCurrentIndex(SerialDocuments::StandardCc);
           }}}},
        {QStringLiteral("Tsqlmanager"),
         {{"ToolButton1",
           [](QWidget *w) {
               w->findChild<QPlainTextEdit *>(QStringLiteral("AdvMemo1"))
                   ->setPlainText(QStringLiteral("SELECT lastname FROM contacts"));
           }}}},
        {QStringLiteral("Tpreferences"), {{"buttonClose"}}},
        {QStringLiteral("Tdbconnnect"), {{"bottonOk"}}},
        // The current contact into "Presse".
        {QStringLiteral("Tgroup"),
         {{"buttonClose",
           [](QWidget *w) {
               const auto found = w->findChild<QTreeWidget *>(QStringLiteral("grouptree"))
                                      ->findItems(QStringLiteral("Presse"), Qt::MatchRecursive);
               if (found.size() == 1)
                   found.first()->setCheckState(0, Qt::Checked);
           }}}},
        {QStringLiteral("Tinfo"), {{"buttonClose"}}},
        {QStringLiteral("Twebsearch"),
         {{"buttonSearch1",
           [](QWidget *w) {
               w->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Adler"));
               w->findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(QStringLiteral("Bonn"));
           }}}},
    };
    return steps;
}

// Answers every modal window that opens while a command runs: its steps one per turn, then it
// is closed as a user closes it. An error box shown past the dialogs wrapper is kept. A window
// is left alone while the click on one of its buttons is still being handled, as a user waits
// for an import or a backup to end: its progress lets the event loop run, and a turn taken
// then would close the window mid-way (which cancels what it does). A window that the click
// opens is answered meanwhile.
class ModalCloser : public QObject
{
public:
    ModalCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }
    QStringList badSteps;
    QStringList errorBoxes;

private:
    void tick()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || m_busy.contains(w))
            return;
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        const QList<Step> steps = windowSteps().value(cls);
        const int next = m_stepped.value(w, 0);
        if (next < steps.size()) {
            m_stepped.insert(w, next + 1);
            const Step &step = steps[next];
            if (step.prepare)
                step.prepare(w);
            auto *b = w->findChild<QAbstractButton *>(QLatin1String(step.button));
            // A main action missing, or offered disabled on a fixture store, is a fault too.
            if (!b || !b->isVisible() || !b->isEnabled()) {
                badSteps << cls + QLatin1Char('.') + QLatin1String(step.button);
            } else {
                // Clicked from the event loop: a window the click opens gets its own turn.
                QTimer::singleShot(0, b, [this, w, b] {
                    m_busy.insert(w);
                    b->click();
                    m_busy.remove(w);
                });
                return;
            }
        }
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->icon() == QMessageBox::Critical)
            errorBoxes << box->text();
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    }

    QTimer m_timer;
    QHash<QWidget *, int> m_stepped; // the next step of each window
    QSet<QWidget *> m_busy;          // windows whose click is still running
};

// What a command needs before it runs (the answer of a file dialog, a template) and what it
// must leave behind, by command; the desktop's part is what it was handed.
struct CommandCase {
    std::function<void(TestWindow &)> prepare;
    std::function<void(TestWindow &, const QStringList &opened)> check;
};
QString readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
const QHash<QString, CommandCase> &commandCases()
{
    const auto handedOver = [](TestWindow &, const QStringList &opened) {
        QVERIFY(!opened.isEmpty());
    };
    const auto searchAddress = [](TestWindow &w) {
        w.main->settings().setText(
            Keys::SearchNumber,
            QStringLiteral("https://suche.example/?name=%@searchName%&city=%@searchCity%"));
    };
    const auto searchedFor = [](TestWindow &, const QStringList &opened) {
        QCOMPARE(opened, QStringList{"https://suche.example/?name=Adler&city=Bonn"});
    };
    static const QHash<QString, CommandCase> cases{
        {QStringLiteral("menuItemDocument"),
         {[](TestWindow &w) {
              const QString letter = w.root.root() + QStringLiteral("templates/brief.txt");
              QFile f(letter);
              QVERIFY(f.open(QIODevice::WriteOnly));
              f.write("Firma [organisation]");
              f.close();
              Dialogs::setNextFileName(letter);
          },
          [](TestWindow &, const QStringList &opened) {
              QCOMPARE(opened.size(), 1);
              QCOMPARE(readAll(QUrl(opened[0]).toLocalFile()).trimmed(),
                       QStringLiteral("Firma Nur Firma GmbH"));
          }}},
        {QStringLiteral("menuItemGroupRecord"),
         {{},
          [](TestWindow &w, const QStringList &) {
              QCOMPARE(queryValue(w.root.database(),
                                  QStringLiteral("SELECT group_concat(group_id) FROM contact2group "
                                                 "WHERE contact_id=%1")
                                      .arg(w.main->contactList()->currentRecord()))
                           .toString(),
                       QStringLiteral("3"));
          }}},
        {QStringLiteral("menuItemExportVcard"),
         {[](TestWindow &) {
              Dialogs::setNextFileName(folders().tmp + QStringLiteral("walk-list.vcf"));
          },
          [](TestWindow &, const QStringList &) {
              QCOMPARE(readAll(folders().tmp + QStringLiteral("walk-list.vcf"))
                           .count(QLatin1String("BEGIN:VCARD")),
                       12);
          }}},
        {QStringLiteral("menuItemFastExportVcard"),
         {[](TestWindow &) {
              Dialogs::setNextFileName(folders().tmp + QStringLiteral("walk-one.vcf"));
          },
          [](TestWindow &, const QStringList &) {
              QVERIFY(readAll(folders().tmp + QStringLiteral("walk-one.vcf"))
                          .contains(QLatin1String("ORG:Nur Firma GmbH")));
          }}},
        {QStringLiteral("menuItemFastExportClipboard"),
         {{},
          [](TestWindow &, const QStringList &) {
              QVERIFY(
                  QGuiApplication::clipboard()->text().contains(QLatin1String("Nur Firma GmbH")));
          }}},
        // The import stored its contact, the birthday as a date.
        {QStringLiteral("menuItemImport"),
         {{},
          [](TestWindow &w, const QStringList &) {
              QCOMPARE(
                  queryValue(w.root.database(),
                             QStringLiteral("SELECT birthday FROM contacts WHERE lastname='Neu'"))
                      .toString(),
                  QStringLiteral("1970-03-15"));
          }}},
        {QStringLiteral("menuItemBackup"),
         {{},
          [](TestWindow &, const QStringList &) {
              QCOMPARE(QDir(folders().tmp).entryList({QStringLiteral("*.zip")}).size(), 1);
          }}},
        {QStringLiteral("menuItemSerialDocument"),
         {{},
          [](TestWindow &, const QStringList &opened) {
              QCOMPARE(opened.size(), 1);
              QVERIFY2(opened[0].startsWith(QLatin1String("mailto:")), qPrintable(opened[0]));
          }}},
        // The search address is the user's own; without one the search does nothing.
        {QStringLiteral("menuItemWebsearch"), {searchAddress, searchedFor}},
        {QStringLiteral("menuItemMapsSearch"), {searchAddress, searchedFor}},
        {QStringLiteral("menuItemReportDesigner"), {{}, handedOver}},
        {QStringLiteral("menuItemMaps"), {{}, handedOver}},
        {QStringLiteral("menuItemMapsShow"), {{}, handedOver}},
        {QStringLiteral("menuItemOnlineHelp"), {{}, handedOver}},
        {QStringLiteral("menuItemPdfHelp"), {{}, handedOver}},
        {QStringLiteral("menuItemTicketSystem"), {{}, handedOver}},
        {QStringLiteral("menuItemRemoteSupport"), {{}, handedOver}},
    };
    return cases;
}

QString shownText()
{
    QStringList out;
    for (const Dialogs::Shown &s : Dialogs::shown())
        out << QStringLiteral("[%1] %2").arg(int(s.kind)).arg(s.text);
    return out.join(QLatin1String(" | "));
}

} // namespace

// Every command of the main window, run as the user runs it from the menu, in each language:
// nothing it does may end in an error box or leave the window without its list or connection.
class TestCommandWalk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        // Nothing leaves the test: addresses, files and programs are taken as opened.
        Desktop::setOpener([this](const QUrl &url) {
            m_opened << url.toString();
            return true;
        });
        Desktop::setProgramStarter([this](const QString &program, const QStringList &, QString *) {
            m_opened << program;
            return true;
        });
        Desktop::setDefaultApplicationQuery([](const QString &) { return QString(); });
    }
    void cleanupTestCase()
    {
        Desktop::setOpener({});
        Desktop::setProgramStarter({});
        Desktop::setDefaultApplicationQuery({});
    }
    void init()
    {
        Dialogs::clearShown();
        m_opened.clear();
    }

    void everyCommandRunsInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("command");
        for (const QString &language : Localizer::languageNames()) {
            for (const Tmain::Command &row : Tmain::commandTable()) {
                if (!row.name)
                    continue;
                QTest::newRow(qPrintable(language + QLatin1Char('/') + QLatin1String(row.name)))
                    << language << QString::fromLatin1(row.name);
            }
        }
    }
    void everyCommandRunsInEveryLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, command);
        TestWindow window;
        window.root.loadFixture(QStringLiteral("filter_contacts.sql"));
        // A pair of duplicates for the duplicate search: same name, same street.
        for (int i = 0; i < 2; ++i)
            window.root.addContact(QStringLiteral("Albers"), QStringLiteral("Eva"),
                                   QStringLiteral("street"), QStringLiteral("'Weg 1'"));
        // The input fields are open, so that the record commands do their work.
        window.root.setPref(QStringLiteral("program"), QStringLiteral("edit"), QStringLiteral("1"));
        // The replication's server listens on a port free now, not on the one every new data
        // root has: suites running beside this one open that one too.
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
            window.root.setPref(QStringLiteral("program"), QStringLiteral("syncport"),
                                QString::number(probe.serverPort()));
        }
        QVERIFY(window.start());
        Tmain &main = *window.main;
        QVERIFY(Localizer::instance().activate(language));
        Dialogs::clearShown();
        const int contacts = main.contactList()->count();
        QVERIFY(contacts > 0);

        QAction *action = main.action(command);
        QVERIFY(action);
        if (main.findChild<QMenu *>(command)) {
            // A submenu: its commands are rows of their own.
            return;
        }
        const Tmain::Command *row = nullptr;
        for (const Tmain::Command &r : Tmain::commandTable())
            if (r.name && command == QLatin1String(r.name))
                row = &r;
        QVERIFY(row);
        if (action->isVisible() && !action->isEnabled()) {
            // A command this version lacks says why instead of running.
            QVERIFY2(!action->toolTip().isEmpty() && action->toolTip() != action->text(),
                     qPrintable(command));
            return;
        }
        const CommandCase commandCase = commandCases().value(command);
        if (commandCase.prepare) {
            commandCase.prepare(window);
            if (QTest::currentTestFailed())
                return;
        }
        {
            ModalCloser closer;
            // A hidden command cannot be triggered; its handler runs as the menu would run it.
            if (action->isVisible())
                action->trigger();
            else if (row->handler)
                row->handler(main);
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
            QTest::qWait(20);
            QVERIFY2(closer.badSteps.isEmpty(), qPrintable(closer.badSteps.join(' ')));
            QVERIFY2(closer.errorBoxes.isEmpty(), qPrintable(closer.errorBoxes.join(" | ")));
        }
        for (const Dialogs::Shown &s : Dialogs::shown())
            QVERIFY2(s.kind != Dialogs::Kind::Error, qPrintable(shownText()));
        if (commandCase.check) {
            commandCase.check(window, m_opened);
            if (QTest::currentTestFailed())
                return;
        }
        if (command == QLatin1String("menuItemClose")) {
            QVERIFY(!main.isVisible());
            return;
        }
        QVERIFY2(window.data->isConnected(), qPrintable(shownText()));
        QVERIFY2(main.contactList()->isOpen(), qPrintable(shownText()));
        QVERIFY(main.contactList()->count() > 0);
        QVERIFY(main.isVisible());
        QVERIFY(window.close());
        Localizer::instance().activate(QStringLiteral("german"));
    }

private:
    QStringList m_opened;
};

QTEST_MAIN(TestCommandWalk)
#include "tst_commandwalk.moc"

/*
 * Drives the connection dialog through the window's menu action and checks what it reports, what
 * it stores in the preferences and which store the window works on afterwards. Each test gets a
 * fresh window over two contacts; start() has to come before the dialog is opened and after any
 * preference the test plants. The menu action does not return until the dialog is closed, so
 * whileOpen() queues the steps for the open dialog before it triggers the action. The results are
 * then read from the recorded messages, the preferences file and the window itself.
 */
#include "providerStore.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "migrate/storeMigration.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/dbconnectForm.h"
#include "store/filterCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {
// Decodes the whole file as UTF-8, so a search for the non-ASCII password compares characters and
// not bytes. A file that cannot be opened gives an empty string.
QString fileText(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Holds characters outside ASCII, one of them even outside Latin-1, so the round trip through
// encryption and the preferences file also tests the encoding. The tests that reach the server use
// it as a password the server refuses.
const QString Password = QStringLiteral("Geh€im-Paßwort!9");
} // namespace

// The connection dialog against the MariaDB server that the test command starts.
class TestDbConnect : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestWindow> window;
    // The pass phrase file lives here for the whole run; the directory is deleted together with
    // the test object.
    QTemporaryDir phrases;
    // The server of the test command (empty when the variables are not set).
    const QString host = qEnvironmentVariable("CRVP_TEST_MYSQL_HOST");
    // Gives 0 when the variable is unset or is not a number.
    const int port = qEnvironmentVariableIntValue("CRVP_TEST_MYSQL_PORT");
    const QString user = qEnvironmentVariable("CRVP_TEST_MYSQL_USER");
    const QString password = qEnvironmentVariable("CRVP_TEST_MYSQL_PASSWORD");
    const QString database = qEnvironmentVariable("CRVP_TEST_MYSQL_DATABASE");

    void start()
    {
        // Messages from the start of the window are dropped afterwards, so the counts that the
        // tests compare begin at zero with the dialog.
        QVERIFY(window->start());
        Dialogs::clearShown();
    }
    // Opens the dialog as the menu item does and runs body while it is shown.
    void whileOpen(const std::function<void(Tdbconnnect *)> &body)
    {
        // Becomes true only after body has run. If the dialog never appears, the check at the end
        // fails and the test does not pass silently.
        bool ran = false;
        // A timer of zero milliseconds fires when the event loop next runs, which here is the
        // dialog's own loop inside trigger(). It must be queued before the trigger, since no line
        // after that call runs while the dialog is open.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = window->main->findChild<Tdbconnnect *>();
            // QVERIFY leaves just this lambda, so ran stays false and the outer check fails as
            // well.
            QVERIFY(dialog && dialog->isVisible());
            body(dialog);
            ran = true;
            // Body may have closed the dialog with its OK button. Otherwise it is rejected here,
            // or trigger() would never return.
            if (dialog->isVisible())
                dialog->reject();
        });
        window->main->action(QStringLiteral("menuItemDatabase"))->trigger();
        QVERIFY(ran);
    }
    static QLineEdit *edit(Tdbconnnect *d, const char *name)
    {
        return d->findChild<QLineEdit *>(QLatin1String(name));
    }
    static QComboBox *combo(Tdbconnnect *d)
    {
        return d->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    }
    static QPushButton *button(Tdbconnnect *d, const char *name)
    {
        return d->findChild<QPushButton *>(QLatin1String(name));
    }
    // Always selects MySQL. A test that needs another provider has to change the combo box after
    // this call, as serverBecomesTheWorkingStore() does.
    static void fill(Tdbconnnect *d, const QString &server, int port, const QString &db,
                     const QString &user, const QString &password)
    {
        combo(d)->setCurrentIndex(combo(d)->findText(QStringLiteral("MySQL")));
        edit(d, "Edit1")->setText(server);
        edit(d, "Edit2")->setText(QString::number(port));
        edit(d, "Edit3")->setText(db);
        edit(d, "Edit4")->setText(user);
        edit(d, "Edit5")->setText(password);
    }

private Q_SLOTS:
    // Runs once, before the first window exists. Test mode records messages where Dialogs::shown()
    // can read them, and the pass phrases go to the temporary directory.
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        SettingsCipher::setPassPhraseFile(phrases.filePath(QStringLiteral("passphrases")));
    }
    // Runs before every test and every data row. Sorted by last name, Adler comes before Muster,
    // so row 0 of the list is Hans Adler although he is added second.
    void init()
    {
        Dialogs::clearShown();
        window = std::make_unique<TestWindow>();
        window->root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"));
        window->root.addContact(QStringLiteral("Adler"), QStringLiteral("Hans"));
    }
    void cleanup() { window.reset(); }

    void testenShowsTheOutcome()
    {
        REQUIRE_SERVER();
        start();
        whileOpen([&](Tdbconnnect *d) {
            // The working connection is closed while the dialog is open.
            QVERIFY(!window->data->isConnected());
            fill(d, host, port, database, user, password);
            button(d, "buttonTest")->click();
            // One message exactly: start() emptied the record and the test button has been clicked
            // once.
            QCOMPARE(Dialogs::shown().size(), 1);
            QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Information);
            QCOMPARE(Dialogs::lastText(),
                     QStringLiteral("Der Verbindungstest zur Datenbank war erfolgreich!"));

            // Nobody listens on port 1: the driver's text inside the message, dialog stays.
            fill(d, host, 1, database, user, password);
            button(d, "buttonTest")->click();
            QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Error);
            const QString prefix =
                QStringLiteral("Die Verbindung zur Datenbank konnte nicht aufgebaut werden:\n");
            QVERIFY2(Dialogs::lastText().startsWith(prefix), qPrintable(Dialogs::lastText()));
            // Longer than the fixed prefix means that the driver's own text follows it.
            QVERIFY(Dialogs::lastText().size() > prefix.size());
            QVERIFY(d->isVisible());
        });
        // However the dialog ends, the list is back.
        QVERIFY(window->data->isConnected());
        // The two contacts from init(), in the list's order by last name, show that the list was
        // queried again and not just the connection reopened.
        QCOMPARE(window->main->recordCountText(), QStringLiteral("2"));
        QCOMPARE(window->main->contactList()->activeOrder(), QStringLiteral("ORDER BY lastname"));
    }

    // The password typed in the dialog is stored encrypted and appears in no message, no log
    // line and no settings value.
    void passwordStaysSecret()
    {
        REQUIRE_SERVER();
        start();
        whileOpen([&](Tdbconnnect *d) {
            fill(d, host, port, database, user, Password);
            button(d, "buttonTest")->click(); // wrong password
            QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Error);
            // This word comes from the server's refusal, so the server really was asked with the
            // wrong password and the message carries its answer.
            QVERIFY2(Dialogs::lastText().contains(QStringLiteral("denied")),
                     qPrintable(Dialogs::lastText()));
            fill(d, host, 1, database, user, Password); // nobody listens
            button(d, "buttonTest")->click();
            // Applying closes the dialog although the connection test has just failed: without the
            // tick for the server as working store, the values are stored without a connection.
            button(d, "bottonOk")->click();
            QVERIFY(!d->isVisible());
        });
        // Goes through both failures, the refused login and the refused connection.
        for (const auto &shown : Dialogs::shown())
            QVERIFY2(!shown.text.contains(Password), qPrintable(shown.text));
        QVERIFY(!fileText(window->root.root() + QStringLiteral("data/log.txt")).contains(Password));
        const QString pref = fileText(window->root.prefIni());
        QVERIFY(!pref.contains(Password));
        // Decrypting the stored value completes the proof: the password is absent from the file's
        // text because it is encrypted, not because it was never saved.
        Settings s(window->root.prefIni());
        QCOMPARE(SettingsCipher::decrypt(s.text(Keys::DbPassword),
                                         SettingsCipher::passPhrase(QStringLiteral("database"))),
                 Password);
    }

    void applyStoresAndDialogShowsItAgain()
    {
        // Needs no server. The host entered below is only stored, as the tick for the working
        // store stays off.
        start();
        // A filter set before the dialog does not outlive the list it described.
        window->main->filterCommands()->notGrouped();
        // Makes sure the filter is on before the dialog opens; without this the later check that
        // it is off would prove nothing.
        QVERIFY(window->main->filterImageActive());
        whileOpen([&](Tdbconnnect *d) {
            // Defaults of a fresh installation.
            QCOMPARE(combo(d)->currentText(), QStringLiteral("MySQL"));
            QCOMPARE(edit(d, "Edit2")->text(), QStringLiteral("3306"));
            QCOMPARE(edit(d, "Edit5")->text(), QString());
            // Port 3307 differs from the default 3306, so reading 3307 back shows that the typed
            // value was stored.
            fill(d, QStringLiteral("db.example.org"), 3307, QStringLiteral("adressen"),
                 QStringLiteral("anna"), Password);
            button(d, "bottonOk")->click();
        });
        QCOMPARE(Dialogs::shown().size(), 0);
        Settings s(window->root.prefIni());
        QCOMPARE(s.text(Keys::DbProvider), QStringLiteral("MySQL"));
        QCOMPARE(s.text(Keys::DbServer), QStringLiteral("db.example.org"));
        QCOMPARE(s.text(Keys::DbPort), QStringLiteral("3307"));
        QCOMPARE(s.text(Keys::DbDatabase), QStringLiteral("adressen"));
        QCOMPARE(s.text(Keys::DbUser), QStringLiteral("anna"));
        // An empty value would also pass the next check, so it is ruled out first.
        QVERIFY(!s.text(Keys::DbPassword).isEmpty());
        QVERIFY(!s.text(Keys::DbPassword).contains(Password));
        // The working connection is the local file again, with the list of all contacts.
        QVERIFY(window->data->isConnected());
        // The stored provider is MySQL, yet the window works on SQLite: the server settings alone
        // do not switch the store.
        QCOMPARE(window->data->provider(), QStringLiteral("SQLite"));
        QCOMPARE(window->main->contactList()->activeQuery(),
                 QStringLiteral("SELECT * FROM contacts"));
        QCOMPARE(window->main->contactList()->activeFilter(), QString());
        QVERIFY(!window->main->filterImageActive());
        QCOMPARE(window->main->filterHint(), QStringLiteral("Alle Datensätze"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("2"));

        // The second opening fills the fields from the preferences, with the password decrypted
        // again.
        whileOpen([&](Tdbconnnect *d) {
            QCOMPARE(edit(d, "Edit1")->text(), QStringLiteral("db.example.org"));
            QCOMPARE(edit(d, "Edit2")->text(), QStringLiteral("3307"));
            QCOMPARE(edit(d, "Edit3")->text(), QStringLiteral("adressen"));
            QCOMPARE(edit(d, "Edit4")->text(), QStringLiteral("anna"));
            QCOMPARE(edit(d, "Edit5")->text(), Password);
            // Closed without "Übernehmen": nothing is stored.
            edit(d, "Edit1")->setText(QStringLiteral("anders"));
        });
        // Reads the file through a new Settings object. The changed server name was in the field
        // when whileOpen() rejected the dialog.
        QCOMPARE(Settings(window->root.prefIni()).text(Keys::DbServer),
                 QStringLiteral("db.example.org"));
        QVERIFY(window->data->isConnected());
    }

    // "Server als Arbeitsdatenbank verwenden" makes the server's store the window's list, and
    // taking the tick away brings the file back.
    void serverBecomesTheWorkingStore()
    {
        REQUIRE_SERVER();
        start();
        // A database apart from the one named in the environment, which has to stay without a
        // store for the refusal tested below.
        ServerDatabase server;
        StoreMigration::Options o;
        QString error;
        o.from = *StoreUrl::parse(QStringLiteral("sqlite:") + window->root.database(), &error);
        o.to = *StoreUrl::parse(server.url(), &error);
        // The password is handed over on its own, next to the parsed URL.
        o.toPassword = password;
        o.res = window->root.folders().res;
        const StoreMigration::Result moved = StoreMigration::migrate(o);
        QVERIFY2(moved.ok, qPrintable(moved.error));
        // The server's store differs from the file: one contact more.
        server.exec(QStringLiteral("INSERT INTO contacts (lastname,created,modified) VALUES "
                                   "('Nur auf dem Server','2027-01-02 10:00:00',"
                                   "'2027-01-02 10:00:00')"));
        // Fills the dialog, then replaces the MySQL that fill() selected with MariaDB. The order
        // matters, as fill() would set the provider back.
        const auto choose = [&](const QString &name, bool useServer) {
            whileOpen([&](Tdbconnnect *d) {
                fill(d, host, port, name, user, password);
                combo(d)->setCurrentIndex(combo(d)->findText(QStringLiteral("MariaDB")));
                d->findChild<QCheckBox *>(QStringLiteral("CheckBoxUseServer"))
                    ->setChecked(useServer);
                button(d, "bottonOk")->click();
            });
        };
        choose(server.name, true);
        QCOMPARE(Dialogs::shown().size(), 0);
        QVERIFY(window->data->isConnected());
        QCOMPARE(window->data->provider(), QStringLiteral("MariaDB"));
        // Two migrated contacts plus the inserted one make 3, while the file still has 2, so the
        // count tells which store is shown.
        QCOMPARE(window->main->recordCountText(), QStringLiteral("3"));
        QVERIFY(Settings(window->root.prefIni()).boolean(Keys::DbUseServer));
        // Shown again with the tick.
        whileOpen([&](Tdbconnnect *d) {
            QVERIFY(d->findChild<QCheckBox *>(QStringLiteral("CheckBoxUseServer"))->isChecked());
            QCOMPARE(combo(d)->currentText(), QStringLiteral("MariaDB"));
        });
        // Closing without applying reopens the server's store, not the file.
        QCOMPARE(window->main->recordCountText(), QStringLiteral("3"));

        // A database without a store is refused with the way to make one.
        choose(database, true);
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY2(Dialogs::shown().first().text.contains(QStringLiteral("crvp migrate")),
                 qPrintable(Dialogs::shown().first().text));
        // After the refusal the window has no connection at all; it does not fall back to the
        // file.
        QVERIFY(!window->data->isConnected());
        Dialogs::clearShown();

        // The dialog must also open from this unconnected state. The server's values stay filled
        // in and only the tick is gone, which is enough to return to the file with its 2 contacts.
        choose(server.name, false);
        QCOMPARE(Dialogs::shown().size(), 0);
        QCOMPARE(window->data->provider(), QStringLiteral("SQLite"));
        QCOMPARE(window->main->recordCountText(), QStringLiteral("2"));
    }

    void storedValuesThatDoNotFit()
    {
        // All three values are planted before start(), so the window already starts with them.
        window->root.setPref(QStringLiteral("database"), QStringLiteral("provider"),
                             QStringLiteral("mysql"));
        window->root.setPref(QStringLiteral("database"), QStringLiteral("password"),
                             QStringLiteral("bm9jaCBrZWluIGdlaGVpbW5pcyBkYXMgaGllcg=="));
        window->root.setPref(QStringLiteral("database"), QStringLiteral("port"),
                             QStringLiteral("viele"));
        start();
        whileOpen([&](Tdbconnnect *d) {
            // The provider is looked up exactly; an unknown spelling selects nothing.
            QCOMPARE(combo(d)->currentIndex(), -1);
            // A password that cannot be decrypted leaves the field empty, and a port that is no
            // number gives the default. The three bad values together cause a single message.
            QCOMPARE(edit(d, "Edit5")->text(), QString());
            QCOMPARE(edit(d, "Edit2")->text(), QStringLiteral("3306"));
            QCOMPARE(Dialogs::shown().size(), 1);
            QCOMPARE(Dialogs::lastText(), QStringLiteral("Invalid data"));
        });
        QVERIFY(window->data->isConnected());
    }

    // Opening the dialog closes the list: a contact being edited is not lost on the way.
    void pendingEditIsAskedForFirst_data()
    {
        // The answer travels as an int and is cast back to a button in the test; "stored" is the
        // last name the file holds for Hans afterwards.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("stored");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true << QStringLiteral("Neumann");
        QTest::newRow("No") << int(QMessageBox::No) << true << QStringLiteral("Adler");
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << QStringLiteral("Adler");
    }
    void pendingEditIsAskedForFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, opens);
        QFETCH(QString, stored);
        window->root.setPref(QStringLiteral("program"), QStringLiteral("edit"),
                             QStringLiteral("1"));
        start();
        // Row 0 is Adler in the order by last name. The new name is only pending at this point and
        // is not yet in the file.
        QVERIFY(window->main->contacts()->setValue(0, QStringLiteral("lastname"),
                                                   QStringLiteral("Neumann")));
        QVERIFY(window->main->contacts()->hasPending());
        // Has to be set before the trigger, because the question is asked inside it.
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
        bool opened = false;
        // Does not use whileOpen(), which fails when no dialog appears, and that is just what the
        // Cancel row expects.
        QTimer::singleShot(0, this, [&] {
            if (auto *d = window->main->findChild<Tdbconnnect *>(); d && d->isVisible()) {
                opened = true;
                d->reject();
            }
        });
        window->main->action(QStringLiteral("menuItemDatabase"))->trigger();
        QCOMPARE(opened, opens);
        // Asks the database file directly, by first name, as the last name is the value that may
        // have changed.
        QCOMPARE(queryValue(window->root.database(),
                            QStringLiteral("SELECT lastname FROM contacts WHERE firstname='Hans'"))
                     .toString(),
                 stored);
        QVERIFY(window->data->isConnected());
        // Cancel keeps the edit: it is neither saved nor thrown away.
        if (!opens)
            QVERIFY(window->main->contacts()->hasPending());
    }
};

QTEST_MAIN(TestDbConnect)
#include "tst_dbconnect.moc"

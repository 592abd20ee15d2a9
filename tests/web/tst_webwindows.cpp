/*
 * Drives the SMS, web search and address analysis dialogs through a real main window. A slot
 * prepares settings and, where the dialog posts, a local HTTPS server; it then opens the dialog
 * modally, works its widgets from inside the nested event loop and checks what went out, what was
 * shown and what was stored. A new window with the same three contacts is built before a test and
 * dropped after it, while the test certificate authority, the passphrase file and the URL recorder
 * are set once for the whole run. Opened URLs and shown messages are collected in shared lists,
 * which are emptied before a test so that counts start at zero.
 */
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/settings.h"
#include "base/settingsCipher.h"
#include "documents/documentCommands.h"
#include "documents/serialDocuments.h"
#include "httpsTestServer.h"
#include "platform/desktop.h"
#include "store/contactForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "testWindow.h"
#include "web/analyzeForm.h"
#include "web/smsForm.h"
#include "web/websearchForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

// Types text key by key, umlauts included (QTest::keyClicks knows only ASCII keys).
void typeText(QWidget *widget, const QString &text)
{
    // The key code is 0 and the character travels only in the event's text, which is what a line
    // edit inserts. sendEvent delivers synchronously, so the widget has handled a character before
    // the next one is built.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Qt Test runs init(), one slot and cleanup() in turn. A slot should therefore rely only on what
// start() seeds and what initTestCase() sets, not on an earlier slot.
class TestWebWindows : public QObject
{
    Q_OBJECT

    TestCa m_ca;
    // Holds the passphrase file for the length of the run; the directory is removed when the test
    // object goes.
    QTemporaryDir m_phrases;
    // Filled by the opener installed in initTestCase(), in the order of the calls; the tests
    // compare both its size and its entries.
    QList<QUrl> m_opened;
    // Rebuilt by start() for a test. Pointers taken from its main form, such as contact list or
    // settings, end with cleanup().
    std::unique_ptr<TestWindow> w;

    bool start()
    {
        // The contacts are added before the window starts. They differ on purpose: Adler has a
        // mobile number and a full address, Berg has only a number, and Zander has neither.
        w = std::make_unique<TestWindow>();
        w->root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"),
                           QStringLiteral("mobil, street, postcode, city"),
                           QString::fromUtf8("'0170 111', 'Schöne Aussicht 3', '12345', 'Berlin'"));
        w->root.addContact(QStringLiteral("Berg"), QStringLiteral("Bodo"), QStringLiteral("mobil"),
                           QStringLiteral("'+49 151 222'"));
        w->root.addContact(QStringLiteral("Zander"), QStringLiteral("Zoe"));
        // The result is handed on so that init() can fail the test before its body runs.
        return w->start();
    }

    // Runs `inside` once the modal window of type T is up, while `open` shows it; closes it after.
    template <class T, class Open, class Inside> void modal(Open open, Inside inside)
    {
        // Set from the timer callback. It stays false if no modal window of type T came up, and
        // that is the only thing the final check looks at.
        bool ran = false;
        // `open` blocks in the dialog's own event loop, so the work has to be queued before it is
        // called; the zero timer then fires inside that loop. The callback uses the locals by
        // reference, which holds only as long as `open` does not return before the dialog closes.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog) {
                // The timer may fire before the dialog is the active modal widget, or while
                // another type of window is. qWaitFor keeps processing events until the cast
                // succeeds or its time runs out.
                const bool up = QTest::qWaitFor([&] {
                    dialog = qobject_cast<T *>(QApplication::activeModalWidget());
                    return dialog != nullptr;
                });
                Q_UNUSED(up);
            }
            if (dialog) {
                ran = true;
                // A failing QVERIFY or QCOMPARE in `inside` returns from that lambda only. Control
                // comes back here, the dialog is still closed, and the calling test goes on after
                // modal().
                inside(dialog);
                // `inside` may have closed the dialog itself, as the web search and the import do.
                // Otherwise it is rejected here, because `open` would not return.
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        open();
        QVERIFY2(ran, "the window did not open");
    }

private Q_SLOTS:
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        QVERIFY(m_ca.make());
        // OpenSSL takes its default CA file from this variable, so it is set before any window or
        // connection exists. The servers of the tests use certificates from the same authority.
        qputenv("SSL_CERT_FILE", m_ca.caFile().toLocal8Bit());
        SettingsCipher::setPassPhraseFile(m_phrases.filePath(QStringLiteral("passphrases")));
        // Returning true reports the URL as opened; the tests then read it from m_opened.
        Desktop::setOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }
    void init()
    {
        m_opened.clear();
        QVERIFY(start());
        // Cleared after start(), so that a message shown during start-up is not counted by a test.
        Dialogs::clearShown();
    }
    void cleanup()
    {
        // close() comes before the reset, so the window goes through its closing while its objects
        // still exist.
        if (w)
            w->close();
        w.reset();
    }

    // The serial-document command's SMS action fills the receivers from the selection; the
    // submit posts the checked numbers and the trimmed text, and the answer decides the message.
    void smsToTheSelection()
    {
        // The handler returns this variable by reference capture. Assigning a new value changes
        // what the next request gets, without a second server.
        QByteArray answer = HttpsTestServer::response(200, "OK", "{\"status\":\"ok\"}");
        HttpsTestServer server(m_ca.configuration(QStringLiteral("local")),
                               [&](const TestRequest &) { return answer; });
        Settings &s = w->main->settings();
        s.setText(Keys::WebSmsServer, server.base());
        s.setText(Keys::WebSmsEmail, QStringLiteral("ich@example.org"));
        // The "&" separates fields in a form body, so this password shows whether values are
        // escaped: it must arrive as g%26heim.
        s.setSecret(Keys::WebSmsPassword, QStringLiteral("g&heim"));
        // The stored text must not hold the readable password; reading it back as plain text must
        // fail here.
        QVERIFY(!s.text(Keys::WebSmsPassword).contains(QStringLiteral("heim")));

        auto *commands = w->main->findChild<DocumentCommands *>();
        QVERIFY(commands);
        modal<Tsms>(
            [&] { commands->runSerialAction(SerialDocuments::Sms); },
            [&](Tsms *sms) {
                auto *list = control<QTreeWidget>(sms, "AdvListViewReceiver");
                // Zander has no mobile number and gets no row, so two of the three contacts are
                // listed.
                QCOMPARE(list->topLevelItemCount(), 2);
                QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Adler, Anna"));
                QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("Berg, Bodo"));
                QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
                QVERIFY(list->isColumnHidden(1));
                const qint64 ahead = QDateTime::currentDateTime().secsTo(
                    control<QDateTimeEdit>(sms, "AdvDateTimePickerSendAt")->dateTime());
                // The proposed time is two hours ahead, 7200 seconds. The lower bound leaves
                // almost 200 seconds for a slow run, and the upper one rules out a later proposal.
                QVERIFY2(ahead > 7000 && ahead <= 7200, qPrintable(QString::number(ahead)));
                auto *now = control<QCheckBox>(sms, "CheckBoxSendImmideatly");
                QVERIFY(now->isChecked());
                QVERIFY(!control<QDateTimeEdit>(sms, "AdvDateTimePickerSendAt")->isEnabled());
                // Turning "send at once" off enables the time field. It also makes the success
                // message further down carry the sentence about the dispatch time.
                now->click();
                QVERIFY(control<QDateTimeEdit>(sms, "AdvDateTimePickerSendAt")->isEnabled());

                auto *memo = control<QPlainTextEdit>(sms, "MemoMessage");
                // The blank line, the indent and the trailing blanks must be gone from the posted
                // text, while the ";" inside it must survive as %3B.
                memo->setPlainText(QString::fromUtf8("\n  Grüße; bis bald \n"));
                // The spy keeps counting over the whole lambda; the sum near the end relies on
                // that.
                QSignalSpy done(sms, &Tsms::requestDone);
                control<QPushButton>(sms, "Button1")->click();
                QVERIFY(done.wait(30000));
                QVERIFY(sms->isVisible());
                QCOMPARE(server.requests.size(), 1);
                QCOMPARE(server.requests[0].path(), QByteArray("/cvn/sms"));
                // The receivers are joined by ";" and then escaped: "0170 111" and "+49 151 222"
                // become 0170%20111%3B%2B49%20151%20222. Blanks are sent as %20, and a "+" has to
                // be %2B because a form decoder would read it as a blank.
                QCOMPARE(
                    server.requests[0].body,
                    QByteArray("email=ich%40example%2Eorg&password=g%26heim&receiver=0170%20111%3B"
                               "%2B49%20151%20222&message=Gr%C3%BC%C3%9Fe%3B%20bis%20bald"));
                // "sofort" is off, but the gateway takes no dispatch time: the message says so.
                QCOMPARE(Dialogs::lastText(),
                         QString::fromUtf8("Nachricht gesendet! Sie wurde sofort verschickt: das "
                                           "Gateway nimmt keinen späteren Versandzeitpunkt an."));

                // Another status: the refusal; no JSON: a clear error; 403: status and reason.
                const struct {
                    QByteArray answer;
                    QString message;
                } cases[] = {
                    {HttpsTestServer::response(200, "OK", "{\"status\":\"error\"}"),
                     QStringLiteral(
                         "Das Gateway hat die Nachricht nicht angenommen (Status: error).")},
                    {HttpsTestServer::response(200, "OK", "{\"status\":\"o"),
                     QString::fromUtf8(
                         "Die Antwort des Servers ist unvollständig oder kein gültiges "
                         "JSON.")},
                    {HttpsTestServer::response(403, "Forbidden", ""),
                     QStringLiteral("Post failed with error: 403 Forbidden")},
                };
                auto *submit = control<QPushButton>(sms, "Button1");
                for (const auto &c : cases) {
                    Dialogs::clearShown();
                    answer = c.answer;
                    submit->click();
                    // The post runs asynchronously, so right after the click the button is already
                    // disabled; it is enabled again by the time requestDone has been seen.
                    QVERIFY(!submit->isEnabled());
                    QVERIFY(done.wait(30000));
                    QCOMPARE(Dialogs::lastText(), c.message);
                    QVERIFY(submit->isEnabled());
                }

                // While a post runs, a second submit sends no second message; the time limit
                // ends the post and the button is back.
                answer = QByteArray();
                // With an empty answer the post has to end by the client's time limit, shortened
                // here to half a second.
                sms->client()->setTimeout(500);
                const int before = server.requests.size();
                submit->click();
                QVERIFY(!submit->isEnabled());
                // Waits until the first request has reached the server, so that the second submit
                // falls into a running post.
                QTRY_COMPARE(server.requests.size(), before + 1);
                // Called directly, because a click on a disabled button does nothing and would not
                // reach the handler's own check.
                sms->Button1Click();
                QVERIFY(done.wait(30000));
                // Gives a wrongly sent second request time to arrive before the count is compared.
                QTest::qWait(100);
                QCOMPARE(server.requests.size(), before + 1);
                // One for the first message, three for the cases and one for the timed-out post
                // make 5. The second submit must not add a signal of its own.
                QCOMPARE(done.size(), int(std::size(cases)) + 2);
                QVERIFY(Dialogs::lastText().startsWith(QLatin1String("Post failed with error #")));
                QVERIFY(submit->isEnabled());

                // Nobody checked: nothing is sent and nothing is shown.
                const int sent = server.requests.size();
                Dialogs::clearShown();
                list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
                list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
                control<QPushButton>(sms, "Button1")->click();
                // No signal tells that nothing happened, so a fixed time passes before the counts
                // are read.
                QTest::qWait(200);
                QCOMPARE(server.requests.size(), sent);
                QVERIFY(Dialogs::shown().isEmpty());

                // The text stops at 160 characters.
                memo->setPlainText(QString(200, QLatin1Char('x')));
                // 200 characters go in and the first-line limit applies to setPlainText too, not
                // just to typing.
                QCOMPARE(memo->toPlainText().size(), 160);
            });
    }

    void websearch()
    {
        Settings &s = w->main->settings();
        // The %@...% parts are replaced by what the user typed: this template serves the name and
        // city fields, the next one the number field.
        s.setText(Keys::SearchNumber,
                  QStringLiteral("https://s.example/n?name=%@searchName%&city=%@searchCity%"));
        s.setText(Keys::SearchInvers, QStringLiteral("https://s.example/i?nr=%@searchNumber%"));
        modal<Twebsearch>(
            [&] { w->main->action(QStringLiteral("menuItemWebsearch"))->trigger(); },
            [&](Twebsearch *d) {
                auto *name = control<QLineEdit>(d, "Edit1");
                auto *city = control<QLineEdit>(d, "Edit2");
                auto *number = control<QLineEdit>(d, "Edit3");
                // Space, hyphen and ß are dropped while typing.
                typeText(name, QString::fromUtf8("Mü l-ßler"));
                QCOMPARE(name->text(), QString::fromUtf8("Müller"));
                typeText(city, QString::fromUtf8("Köln"));
                // Return in the city field starts the name search, with no click on a button.
                QTest::keyClick(city, Qt::Key_Return);
                QCOMPARE(m_opened.size(), 1);
                // Umlauts are escaped as single Latin-1 bytes here, ü as %FC and ö as %F6. UTF-8
                // would give %C3%BC and %C3%B6, as the maps URL does.
                QCOMPARE(m_opened[0].toString(QUrl::FullyEncoded),
                         QStringLiteral("https://s.example/n?name=M%FCller&city=K%F6ln"));
                QVERIFY(d->isVisible());
                // Only the digits are kept: 0221, 12 and 34 remain and the hyphen, the blank and
                // the x are dropped.
                QTest::keyClicks(number, QStringLiteral("0221-12 34x"));
                QCOMPARE(number->text(), QStringLiteral("02211234"));
                QTest::keyClick(number, Qt::Key_Enter);
                // Enter in the number field uses the inverse template; the name and city still in
                // the dialog play no part.
                QCOMPARE(m_opened.size(), 2);
                QCOMPARE(m_opened[1].toString(), QStringLiteral("https://s.example/i?nr=02211234"));
                // Closing empties the three fields. The line edits are read afterwards, so the
                // dialog object has to outlive its reject().
                d->reject();
                QVERIFY(name->text().isEmpty() && city->text().isEmpty() &&
                        number->text().isEmpty());
            });
        // Without a template nothing opens.
        s.setText(Keys::SearchNumber, QString());
        modal<Twebsearch>(
            [&] { w->main->openWebsearch(); },
            [&](Twebsearch *d) { control<QPushButton>(d, "buttonSearch1")->click(); });
        // Still the two URLs from the first dialog: a missing template is passed over without a
        // message.
        QCOMPARE(m_opened.size(), 2);
        QVERIFY2(Dialogs::shown().isEmpty(), qPrintable(Dialogs::lastText()));
    }

    // The maps button does what "webaction" chooses; its drop-down offers all three.
    void mapsButton()
    {
        Settings &s = w->main->settings();
        auto *button = control<QToolButton>(w->main.get(), "toolButtonMaps");
        QVERIFY(button->isEnabled());
        QVERIFY(button->menu());
        QCOMPARE(button->menu()->objectName(), QStringLiteral("PopupMenuMaps"));
        // The maps URL is built from the current contact, so the test depends on Adler being in
        // row 0.
        QCOMPARE(w->main->contactList()->currentRow(), 0); // Adler, Schöne Aussicht 3
        // Value 2 makes the button open the map, 0 the web search and 1 the address analysis, as
        // the steps below show.
        s.setInteger(Keys::WebAction, 2);
        button->click();
        QCOMPARE(m_opened.size(), 1);
        // The street and "postcode city" are passed as two values, blanks as "+" and ö as UTF-8.
        // The country stays in the URL with an empty value because the contact has none.
        QCOMPARE(m_opened[0].toString(QUrl::FullyEncoded),
                 QStringLiteral("https://crvp.example.org/maps/crvp_v3.php?"
                                "street=Sch%C3%B6ne+Aussicht+3&city=12345+Berlin&country="));
        w->main->action(QStringLiteral("menuItemMapsShow"))->trigger();
        QCOMPARE(m_opened.size(), 2);

        s.setInteger(Keys::WebAction, 0);
        // The empty lambda is enough: modal() fails if a window of another type, or none, comes
        // up, and it closes the right one.
        modal<Twebsearch>([&] { button->click(); }, [](Twebsearch *) {});
        s.setInteger(Keys::WebAction, 1);
        modal<Tanalyze>([&] { button->click(); }, [](Tanalyze *) {});
        // The setting is still 1, yet this entry opens the search: the menu entries do not follow
        // "webaction".
        modal<Twebsearch>([&] { w->main->action(QStringLiteral("menuItemMapsSearch"))->trigger(); },
                          [](Twebsearch *) {});
        modal<Tanalyze>([&] { w->main->action(QStringLiteral("menuItemMapsAnalyze"))->trigger(); },
                        [](Tanalyze *) {});
        modal<Tanalyze>([&] { w->main->action(QStringLiteral("Blockanalyse1"))->trigger(); },
                        [](Tanalyze *) {});
        // The count has not moved since the two map calls, so none of the dialogs opened a URL by
        // itself.
        QCOMPARE(m_opened.size(), 2);
    }

    // Sent at once as chosen: "Nachricht gesendet!"; a refusal without a status, or with a
    // status full of markup, still says that the gateway did not take the message.
    void smsSaysWhatHappened()
    {
        QByteArray answer = HttpsTestServer::response(200, "OK", "{\"status\":\"ok\"}");
        HttpsTestServer server(m_ca.configuration(QStringLiteral("local")),
                               [&](const TestRequest &) { return answer; });
        Settings &s = w->main->settings();
        s.setText(Keys::WebSmsServer, server.base());
        s.setText(Keys::WebSmsEmail, QStringLiteral("ich@example.org"));
        s.setSecret(Keys::WebSmsPassword, QStringLiteral("geheim"));
        auto *commands = w->main->findChild<DocumentCommands *>();
        QVERIFY(commands);
        modal<Tsms>(
            [&] { commands->runSerialAction(SerialDocuments::Sms); },
            [&](Tsms *sms) {
                // The box is left checked, so the success message comes without the sentence about
                // the dispatch time.
                QVERIFY(control<QCheckBox>(sms, "CheckBoxSendImmideatly")->isChecked());
                control<QPlainTextEdit>(sms, "MemoMessage")->setPlainText(QStringLiteral("Hallo"));
                QSignalSpy done(sms, &Tsms::requestDone);
                // An answer without a status shows "-". In the last case "<" and ">" are removed
                // and the three blanks shrink to one, so "<b>quota</b>   exceeded" reads "bquota/b
                // exceeded".
                const struct {
                    QByteArray body;
                    Dialogs::Kind kind;
                    QString message;
                } cases[] = {
                    {"{\"status\":\"ok\"}", Dialogs::Kind::Information,
                     QStringLiteral("Nachricht gesendet!")},
                    {"{\"result\":\"ok\"}", Dialogs::Kind::Error,
                     QStringLiteral("Das Gateway hat die Nachricht nicht angenommen "
                                    "(Status: -).")},
                    {"{\"status\":\"<b>quota</b>   exceeded\"}", Dialogs::Kind::Error,
                     QStringLiteral("Das Gateway hat die Nachricht nicht angenommen "
                                    "(Status: bquota/b exceeded).")},
                };
                for (const auto &c : cases) {
                    // Emptied for each answer; otherwise the count of 1 and the entry at index 0
                    // would belong to an earlier case.
                    Dialogs::clearShown();
                    answer = HttpsTestServer::response(200, "OK", c.body);
                    control<QPushButton>(sms, "Button1")->click();
                    QVERIFY(done.wait(30000));
                    QCOMPARE(Dialogs::shown().size(), 1);
                    QCOMPARE(Dialogs::shown().at(0).kind, c.kind);
                    QCOMPARE(Dialogs::shown().at(0).text, c.message);
                }
            });
    }

    // The analysed address, corrected by the user, is stored as the import stores a contact and
    // the live search finds it at once.
    void analyzeAndStore()
    {
        // The answer says "Koeln" although the address typed below says "Köln", which gives the
        // user something to correct. It also has no title.
        QByteArray answer = HttpsTestServer::response(
            200, "OK",
            QString::fromUtf8("{\"status\":\"ok\",\"address\":{\"surname\":\"Quendler\","
                              "\"firstname\":\"Jörg\",\"street\":\"Hauptstraße 5\",\"zipcode\":"
                              "\"50667\",\"city\":\"Koeln\",\"email\":\"jq@example.org\","
                              "\"internet\":\"www.example.org\",\"phone\":\"0221 1\"}}")
                .toUtf8());
        HttpsTestServer server(m_ca.configuration(QStringLiteral("local")),
                               [&](const TestRequest &) { return answer; });
        w->main->settings().setText(Keys::WebAnalysisServer, server.base());
        const int before = w->main->contactList()->count();
        // An edit of the current contact not stored yet survives the list's reload.
        w->main->contactForm()->setText(QStringLiteral("city"), QStringLiteral("Bremen"));
        // Makes sure the edit is really waiting; otherwise the later look for "Bremen" would prove
        // nothing about the reload.
        QVERIFY(w->main->contactList()->hasPending());

        modal<Tanalyze>(
            [&] { w->main->action(QStringLiteral("Blockanalyse1"))->trigger(); },
            [&](Tanalyze *d) {
                control<QPlainTextEdit>(d, "memoBlock")
                    ->setPlainText(QString::fromUtf8("\n\n Jörg Quendler\nHauptstraße "
                                                     "5\n50667 Köln \n\n"));
                QSignalSpy done(d, &Tanalyze::requestDone);
                control<QPushButton>(d, "ButtonAnalyze")->click();
                QVERIFY(done.wait(30000));
                QCOMPARE(server.requests.value(0).path(), QByteArray("/blockanalysis"));
                // Blank lines and blanks around the block are cut off, while the two line breaks
                // between its lines stay as %0A.
                QCOMPARE(server.requests.value(0).body,
                         QByteArray("address=J%C3%B6rg%20Quendler%0AHauptstra%C3%9Fe%205"
                                    "%0A50667%20K%C3%B6ln"));
                QCOMPARE(control<QLineEdit>(d, "EditSurname")->text(), QStringLiteral("Quendler"));
                // A key missing from the answer leaves its field empty.
                QCOMPARE(control<QLineEdit>(d, "EditTitle")->text(), QString());

                // A refusal and an answer that is no JSON leave the fields.
                answer = HttpsTestServer::response(200, "OK", "{\"status\":\"fail\"}");
                control<QPushButton>(d, "ButtonAnalyze")->click();
                // Waiting for the refusal first keeps the two posts apart; the answer variable may
                // only change once the request is through.
                QVERIFY(done.wait(30000));
                answer = HttpsTestServer::response(200, "OK", "<html>");
                control<QPushButton>(d, "ButtonAnalyze")->click();
                QVERIFY(done.wait(30000));
                QCOMPARE(Dialogs::lastText(),
                         QString::fromUtf8("Die Antwort des Servers ist unvollständig "
                                           "oder kein gültiges JSON."));
                // The street is still the one from the first, successful answer.
                QCOMPARE(control<QLineEdit>(d, "EditStreet")->text(),
                         QString::fromUtf8("Hauptstraße 5"));

                // The user corrects the city and stores.
                control<QLineEdit>(d, "EditCity")->setText(QString::fromUtf8("Köln"));
                // Storing closes the dialog and empties its fields, so a later analysis does not
                // start with this contact.
                control<QPushButton>(d, "ButtonAdd")->click();
                QVERIFY(!d->isVisible());
                QVERIFY(control<QLineEdit>(d, "EditSurname")->text().isEmpty());
            });
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Der Kontakt wurde erfolgreich importiert!"));
        QCOMPARE(w->main->contactList()->count(), before + 1);
        QCOMPARE(w->main->recordCountText(), QString::number(before + 1));

        const QString db = w->root.database();
        // Adler was seeded with Berlin. Finding Bremen in the database shows that the import wrote
        // the waiting edit instead of dropping it with the reload.
        QCOMPARE(queryValue(db, QStringLiteral("SELECT city FROM contacts WHERE lastname='Adler'"))
                     .toString(),
                 QStringLiteral("Bremen"));
        const QString where = QStringLiteral(" FROM contacts WHERE lastname='Quendler'");
        // The answer's zipcode, email and internet end up in postcode, mail and web. In SQL, ||
        // with a NULL gives NULL, so a single unset column makes the whole comparison fail.
        QCOMPARE(
            queryValue(db, QStringLiteral("SELECT city || '|' || postcode || '|' || street || "
                                          "'|' || mail || '|' || web || '|' || phone") +
                               where)
                .toString(),
            QString::fromUtf8("Köln|50667|Hauptstraße 5|jq@example.org|www.example.org|0221 1"));
        // The new contact must have a key of 32 lower-case hex digits; the protocol check below
        // joins on it.
        QVERIFY(queryValue(db, QStringLiteral("SELECT server_key") + where)
                    .toString()
                    .contains(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))));
        QVERIFY(!queryValue(db, QStringLiteral("SELECT created") + where).toString().isEmpty());
        // Exactly one protocol row must belong to the new contact: 0 would mean it was not logged,
        // 2 that it was logged twice.
        QCOMPARE(queryValue(db, QStringLiteral("SELECT count(*) FROM protocol p JOIN contacts c ON "
                                               "c.server_key = p.server_key WHERE "
                                               "c.lastname='Quendler'"))
                     .toInt(),
                 1);

        // The live search finds it at once.
        auto *bar = control<QToolBar>(w->main.get(), "ToolBarSearch");
        // Looked up inside the tool bar, since the web search dialog has a line edit named Edit1
        // as well.
        auto *edit = control<QLineEdit>(bar, "Edit1");
        w->main->searchField()->setCurrentIndex(0);
        QTest::keyClicks(edit, QStringLiteral("#Quendl"));
        // Polled, because the list need not be filtered by the time the last key has been handled.
        QTRY_COMPARE(w->main->recordCountText(), QStringLiteral("1"));
        QCOMPARE(w->main->contacts()->index(0, 0).isValid(), true);
        QCOMPARE(w->main->contactList()->model()->rowCount(), 1);
    }

    // With every field blank (or only blanks typed) "Einfügen" stores nothing, says why and
    // leaves the dialog open.
    void analyzeRefusesABlankContact()
    {
        const QString db = w->root.database();
        const int before = queryValue(db, QStringLiteral("SELECT count(*) FROM contacts")).toInt();
        modal<Tanalyze>([&] { w->main->action(QStringLiteral("Blockanalyse1"))->trigger(); },
                        [&](Tanalyze *d) {
                            // An empty string and one of blanks and a tab must be treated alike.
                            // Both rounds use the same dialog, which also shows that a refusal
                            // leaves it usable.
                            for (const QString &typed : {QString(), QStringLiteral("  \t")}) {
                                Dialogs::clearShown();
                                control<QLineEdit>(d, "EditCity")->setText(typed);
                                control<QPushButton>(d, "ButtonAdd")->click();
                                QVERIFY(d->isVisible());
                                QCOMPARE(Dialogs::shown().size(), 1);
                                QCOMPARE(Dialogs::lastText(),
                                         QStringLiteral("Alle Felder sind leer: es wird kein "
                                                        "Kontakt angelegt."));
                            }
                        });
        // The database and the list are both checked, since a row could be added to one without
        // the other.
        QCOMPARE(queryValue(db, QStringLiteral("SELECT count(*) FROM contacts")).toInt(), before);
        QCOMPARE(w->main->contactList()->count(), before);
    }
};

// Supplies main() with an application object and runs the slots. The moc include below is needed
// because the class with Q_OBJECT is defined in this .cpp rather than in a header.
QTEST_MAIN(TestWebWindows)
#include "tst_webwindows.moc"

/*
 * Drives the serial-mail window, the single-mail window and the contact actions through their own
 * widgets, then compares what the user was told, what the server received and what the send log
 * kept. A typical test adds contacts, starts a TestWindow, points the settings at a MailServer or
 * a mute QTcpServer with configure(), opens a form and clicks its send button. The result arrives
 * through the event loop, so tests wait for runEnded or for running() to turn false before they
 * look. Answers and file names for dialogs are queued in Dialogs before the action that opens the
 * dialog. The certificate authority, the temporary folder and the Dialogs state are shared by the
 * tests; windows, servers and contacts are built anew in each.
 */
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "base/folders.h"
#include "base/settings.h"
#include "base/signatureFile.h"
#include "mail/mailEditor.h"
#include "mail/mailForm.h"
#include "mail/sendLog.h"
#include "mail/singlemailForm.h"
#include "mail/smtpSender.h"
#include "mailServer.h"
#include "platform/desktop.h"
#include "store/contactActions.h"
#include "store/dataModul.h"
#include "testWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QLockFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

// Qt Test runs the private slots as tests, feeds a test from the slot of the same name ending in
// _data, and calls initTestCase() and init() by name. Helpers therefore stay in the plain private
// section; moved among the slots, one without parameters would run as a test.
class tst_MailWindows : public QObject
{
    Q_OBJECT
private:
    // Made once in initTestCase() and passed to each MailServer the tests start, so it has to
    // exist before the first of them runs.
    TestCa m_ca;
    // One folder for the whole test object. File names are reused in it: bild.png and plan.pdf are
    // written by more than one test, so a test writes the content it needs itself and does not
    // rely on what an earlier one left.
    QTemporaryDir m_files;

    void configure(Tmain &main, const MailServer &server, int interval = 0)
    {
        configure(main, server.port(), interval);
    }
    // Called after w.start(), since it needs the main window's settings and the data folder. It
    // returns void because a failing QVERIFY leaves its function with a plain return. Calling it
    // again for the same window, as resumedRunKeepsItsMessage() does, replaces the port and writes
    // the same signature.
    void configure(Tmain &main, int port, int interval = 0)
    {
        Settings &s = main.settings();
        s.setText(Keys::SmtpServer, QStringLiteral("127.0.0.1"));
        s.setText(Keys::SmtpPort, QString::number(port));
        s.setText(Keys::SmtpMail, QStringLiteral("ich@example.org"));
        s.setInteger(Keys::SmtpSsl, 1);
        s.setInteger(Keys::SmtpIntervall, interval);
        QString error;
        // The signature has markup and a non-ASCII letter, so finding it unchanged in a received
        // mail checks both. signatureFile() removes this file again to set up its own cases.
        QVERIFY(SignatureFile::save(SignatureFile::fileName(folders().data),
                                    QStringLiteral("<i>Mit Gruß</i>"), &error));
    }
    // Gives a 16 by 8 picture, a size that can be recognised after a run is resumed. Each call
    // overwrites the same file and returns its path.
    QString picture()
    {
        const QString file = m_files.filePath(QStringLiteral("bild.png"));
        QImage image(16, 8, QImage::Format_ARGB32);
        // Half-transparent blue: alpha 128 of 255 needs a format with an alpha channel, and PNG
        // keeps it. The mail carries the picture as image/jpeg, a format without transparency, so
        // the conversion is exercised as well.
        image.fill(QColor(0, 0, 255, 128));
        image.save(file);
        return file;
    }
    // A message's parts as the email package reads them: type, Content-ID, file name and the
    // decoded text (the recipient's first name as "NAME") or the payload's SHA-256.
    static QStringList parts(const QJsonObject &message, const QString &firstName)
    {
        // The subject is the first entry, so two lists are equal only if subject, part order and
        // part contents all agree.
        QStringList out{message.value(QStringLiteral("headers"))
                            .toObject()
                            .value(QStringLiteral("Subject"))
                            .toString()};
        for (const QJsonValue &v : message.value(QStringLiteral("parts")).toArray()) {
            const QJsonObject p = v.toObject();
            QString text = p.value(QStringLiteral("text")).toString();
            // Makes mails to different people comparable: "Hallo Carl!" and "Hallo Anna!" both
            // become "Hallo NAME!". What still differs afterwards is a real difference between the
            // messages.
            text.replace(firstName, QStringLiteral("NAME"));
            // A text part without Content-ID and file name gives "text/plain|||Hallo NAME!". The
            // test is for the key and not for a non-empty value, so a text part that is empty is
            // still compared as text and not by a hash.
            out << QStringList{p.value(QStringLiteral("type")).toString(),
                               p.value(QStringLiteral("cid")).toString(),
                               p.value(QStringLiteral("filename")).toString(),
                               p.contains(QStringLiteral("text"))
                                   ? text
                                   : p.value(QStringLiteral("sha256")).toString()}
                       .join(QLatin1Char('|'));
        }
        return out;
    }
    // Returns the first text/html part in the order the parts are listed. Without one the result
    // is an empty string, on which the callers' contains() checks fail.
    static QString html(const QJsonObject &message)
    {
        for (const QJsonValue &v : message.value(QStringLiteral("parts")).toArray())
            if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text/html"))
                return v.toObject().value(QStringLiteral("text")).toString();
        return {};
    }

    // Message boxes shown for real (not answered by the test hooks) while this lives.
    struct RealDialogs {
        // Switched in the constructor and back in the destructor, so a QVERIFY that returns early
        // also restores test mode. Otherwise the next test would stop at a real message box that
        // nobody answers.
        RealDialogs() { Dialogs::setTestMode(false); }
        ~RealDialogs() { Dialogs::setTestMode(true); }
    };
    // The message box open now, if any.
    static QMessageBox *openBox()
    {
        // The cast gives null both when nothing modal is open and when the modal window is not a
        // message box, so callers test the pointer before using it.
        return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    }
    // Counts the recorded confirmations since the last Dialogs::clearShown() whose text contains
    // the given part; messages of other kinds are passed over.
    static int confirmations(const QString &part)
    {
        int n = 0;
        for (const Dialogs::Shown &d : Dialogs::shown())
            n += d.kind == Dialogs::Kind::Confirmation && d.text.contains(part);
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first so that dialogs opened from here on are recorded and answered from the
        // queue.
        Dialogs::setTestMode(true);
        QVERIFY(m_ca.make());
        // OpenSSL takes its default trusted certificates from this variable, so a certificate
        // issued by the test authority is accepted. It is set before a test opens a connection,
        // because a trust store that is already loaded would not pick it up.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_ca.ca()));
    }
    // Runs before each test and each data row, so lastText() and the counts of shown dialogs speak
    // of the current test alone.
    void init() { Dialogs::clearShown(); }

    // A serial mail with a picture and an attachment: the sender's copy first, then the list
    // from its end, a contact without address left out, one second between two mails.
    void serialMailRun()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestWindow w;
        // The single quotes belong to the argument handed to addContact(); the envelopes compared
        // below hold the bare address.
        w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Anna"), QStringLiteral("mail"),
                          QStringLiteral("'anna@example.org'"));
        // Has no address: three contacts are added, but the recipient list must show two rows and
        // the server must get three mails, the copy included.
        w.root.addContact(QStringLiteral("Berg"), QStringLiteral("Ben"));
        w.root.addContact(QStringLiteral("Cramer"), QStringLiteral("Cléo"), QStringLiteral("mail"),
                          QStringLiteral("'cleo@example.org'"));
        QVERIFY(w.start());
        configure(*w.main, server, 1);
        Tmail mail(w.main->contactList(), w.main.get());
        mail.fill();
        QCOMPARE(mail.delaySend(), 1);
        auto *list = control<QTreeWidget>(&mail, "AdvListView2");
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Albers, Anna"));
        control<QLineEdit>(&mail, "Edit1")->setText(QStringLiteral("Einladung"));
        // The placeholders are filled in for each recipient. Cléo Cramer's mail is examined below,
        // so the accented letter has to survive the encoding too.
        mail.editor()->edit()->setHtml(QStringLiteral("<p>Hallo [#firstname] [#lastname]!</p>"));
        mail.editor()->edit()->moveCursor(QTextCursor::End);
        QVERIFY(mail.editor()->insertPicture(picture()));
        const QString attachment = m_files.filePath(QStringLiteral("plan.pdf"));
        {
            // The inner block closes the file, which flushes it, before the click below attaches
            // it.
            QFile f(attachment);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // write() with a plain string stops at the first zero byte, so the content has none;
            // the control characters make it more than plain text.
            f.write("%PDF-1.4 \x01\x02\x03");
        }
        // Has to be queued before the click, since the file dialog is opened and answered while
        // click() is still running.
        Dialogs::setNextFileName(attachment);
        control<QToolButton>(&mail, "SpeedButtonAdd")->click();
        // The spy is connected before the click so that no emission escapes it. Its wait() reports
        // only signals that arrive while it waits, so the run has to end after click() has
        // returned, which the running() check in between confirms.
        QSignalSpy ended(&mail, &Tmail::runEnded);
        control<QPushButton>(&mail, "buttonSend")->click();
        QVERIFY(mail.running());
        control<QPushButton>(&mail, "buttonSend")->click(); // a second press does nothing
        QVERIFY(ended.wait(60000));
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Die E-Mails wurden erfolgreich gesendet!"));
        // A complete success accepts the dialog; failedRecipientAndResume() checks the opposite, a
        // run with a failure that does not.
        QCOMPARE(mail.result(), int(QDialog::Accepted));

        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 3);
        QStringList order;
        // An envelope lists the sender first and the recipients after it, so value(1) is the first
        // recipient. value() gives an empty string for an envelope that is too short, which then
        // shows up as a wrong order below.
        for (const QString &m : messages)
            order << MailServer::envelope(m).value(1);
        QCOMPARE(order,
                 (QStringList{QStringLiteral("ich@example.org"), QStringLiteral("cleo@example.org"),
                              QStringLiteral("anna@example.org")}));
        // One second between the end of one mail and the start of the next, none before the first.
        const qint64 gap =
            QFileInfo(messages[1]).lastModified().msecsTo(QFileInfo(messages[2]).lastModified());
        // The interval is 1000 ms, measured here by the times of the stored message files. The 100
        // ms of slack leave room for the difference between those file times and the sender's
        // timer.
        QVERIFY2(gap >= 900, qPrintable(QString::number(gap)));

        // Index 1 is Cléo's mail because of the order just checked: index 0 is the sender's copy
        // and the list is sent from its end.
        const QJsonObject cleo = MailServer::inspect(messages[1]);
        const QString body = html(cleo);
        QVERIFY2(body.contains(QStringLiteral("Hallo Cléo Cramer!")), qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("src=\"cid:IMAGE1\"")));
        QVERIFY(body.contains(QStringLiteral("<i>Mit Gruß</i>")));
        QStringList types;
        // Type and Content-ID are joined without a separator, so the picture reads
        // "image/jpeg<IMAGE1>". The header has the ID in angle brackets, while the HTML refers to
        // it without them as cid:IMAGE1.
        for (const QJsonValue &v : cleo.value(QStringLiteral("parts")).toArray())
            types << v.toObject().value(QStringLiteral("type")).toString() +
                         v.toObject().value(QStringLiteral("cid")).toString();
        // The containers are listed before their contents: mixed holds the related group and the
        // PDF, related holds the alternative group and the picture, alternative holds the plain
        // and the HTML text. A changed nesting changes this order.
        QCOMPARE(types, (QStringList{
                            QStringLiteral("multipart/mixed"), QStringLiteral("multipart/related"),
                            QStringLiteral("multipart/alternative"), QStringLiteral("text/plain"),
                            QStringLiteral("text/html"), QStringLiteral("image/jpeg<IMAGE1>"),
                            QStringLiteral("application/pdf")}));
        // The name is appended directly, so folders().tmp has to end with a separator. The JPEG
        // made from the picture is still there after the run.
        QVERIFY(QFileInfo::exists(folders().tmp + QStringLiteral("1.jpg")));
        QVERIFY(SendLog::unfinishedRuns(folders().data).isEmpty());
    }

    // A refused recipient names the address and the server's answer; stopping leaves the run to
    // be resumed at the next opening, which sends no accepted message again. A run that went on
    // past a failure ends naming what failed, not as a success, and stays open for another try.
    void failedRecipientAndResume()
    {
        MailServer server;
        // The server turns down this one recipient. The run goes from the end of the list, so the
        // order is copy, carl, bert, anna, and the refusal falls between a mail that was accepted
        // and one not yet tried.
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--refuse"), QStringLiteral("bert@example.org")}));
        TestWindow w;
        for (const char *name : {"anna", "bert", "carl"})
            w.root.addContact(QLatin1String(name), QStringLiteral("X"), QStringLiteral("mail"),
                              QStringLiteral("'%1@example.org'").arg(QLatin1String(name)));
        QVERIFY(w.start());
        configure(*w.main, server);
        {
            // The first window lives in its own block, so it is destroyed before the second one
            // looks for unfinished runs.
            Tmail mail(w.main->contactList(), w.main.get());
            mail.fill();
            control<QLineEdit>(&mail, "Edit1")->setText(QStringLiteral("Teil 1"));
            QSignalSpy ended(&mail, &Tmail::runEnded);
            // For the question after a refused recipient, No stops the run and Yes goes on. The
            // question asked on closing is the other way round: there Yes stops.
            Dialogs::setNextAnswer(QMessageBox::No); // stop at the failure
            control<QPushButton>(&mail, "buttonSend")->click();
            QVERIFY(ended.wait(60000));
            QVERIFY(Dialogs::lastText().contains(QStringLiteral("bert@example.org")));
            QVERIFY(Dialogs::lastText().contains(QStringLiteral("550")));
            QCOMPARE(server.messages().size(), 2); // the copy and carl
            // Pressing "Senden" again sends nothing the server accepted before.
            Dialogs::setNextAnswer(QMessageBox::No);
            // This press starts at bert again, because the copy and carl are known as sent. The
            // same spy serves for both runs, since wait() looks for a new emission each time.
            control<QPushButton>(&mail, "buttonSend")->click();
            QVERIFY(ended.wait(60000));
            QVERIFY(Dialogs::lastText().contains(QStringLiteral("bert@example.org")));
            QCOMPARE(server.messages().size(), 2);
        }
        // One and not two: the second press continued the first run and did not open another in
        // the log.
        QCOMPARE(SendLog::unfinishedRuns(folders().data).size(), 1);
        Dialogs::clearShown();
        Tmail mail(w.main->contactList(), w.main.get());
        // Queued before fill(), because that call finds the unfinished run and asks about it.
        Dialogs::setNextAnswer(QMessageBox::Yes); // resume
        mail.fill();
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("Teil 1")));
        QCOMPARE(control<QLineEdit>(&mail, "Edit1")->text(), QStringLiteral("Teil 1"));
        QSignalSpy ended(&mail, &Tmail::runEnded);
        Dialogs::setNextAnswer(QMessageBox::Yes); // go on after bert fails again
        control<QPushButton>(&mail, "buttonSend")->click();
        QVERIFY(ended.wait(60000));
        const Dialogs::Shown last = Dialogs::shown().last();
        QCOMPARE(last.kind, Dialogs::Kind::Warning);
        // Only bert may be named here: anna was reached after his second refusal, and carl had
        // been served in the first window.
        QVERIFY2(last.text.startsWith(QStringLiteral("Die E-Mails an 1 Empfänger wurden nicht "
                                                     "versendet:\nbert@example.org\n")),
                 qPrintable(last.text));
        QVERIFY(mail.result() != QDialog::Accepted); // the window stays open for another "Senden"
        // Counts the mails per recipient over both windows, as the server keeps what it received
        // from each. operator[] starts a new key at 0. Three keys, all named below with a count of
        // 1, leave no room for a mail to bert.
        QHash<QString, int> got;
        for (const QString &m : server.messages())
            ++got[MailServer::envelope(m).value(1)];
        QCOMPARE(got.value(QStringLiteral("ich@example.org")), 1);
        QCOMPARE(got.value(QStringLiteral("carl@example.org")), 1);
        QCOMPARE(got.value(QStringLiteral("anna@example.org")), 1);
        QCOMPARE(got.size(), 3);
        // Still listed although the run got to its end: bert's mail is outstanding, so the run can
        // be taken up once more.
        QCOMPARE(SendLog::unfinishedRuns(folders().data).size(), 1);
    }

    void resumedRunKeepsItsMessage_data()
    {
        // The strings are compared in the test itself. "saved" leaves the stored message alone,
        // "missing" deletes it and "broken" overwrites it; a value other than "saved" is expected
        // to end in the warning, so a new row needs its own branch.
        QTest::addColumn<QString>("saved");
        QTest::newRow("saved with the run") << QStringLiteral("saved");
        QTest::newRow("none (an older run)") << QStringLiteral("missing");
        QTest::newRow("unreadable") << QStringLiteral("broken");
    }
    // A run stopped at a refused recipient, reopened in a new window: the editor shows the saved
    // text with its picture, the attachment is listed, and the remaining recipients get the same
    // message as the first ones, the attachment as it was when the run started. A run that kept
    // no readable message restores its subject and says that the rest must be inserted again.
    void resumedRunKeepsItsMessage()
    {
        QFETCH(QString, saved);
        // Two servers keep the halves of the run apart: the first one holds what went out before
        // the stop, the second what went out after resuming, with no refusal there.
        MailServer first;
        QVERIFY(first.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                            {QStringLiteral("--refuse"), QStringLiteral("bert@example.org")}));
        TestWindow w;
        // The last names fix the order Albers, Berg, Cramer, so the run meets Carl, then Bert,
        // then Anna. The address is the first name in lower case, and the comparison at the end
        // turns it back into the name.
        for (const auto &[last, name] :
             {std::pair{"Albers", "Anna"}, std::pair{"Berg", "Bert"}, std::pair{"Cramer", "Carl"}})
            w.root.addContact(
                QLatin1String(last), QLatin1String(name), QStringLiteral("mail"),
                QStringLiteral("'%1@example.org'").arg(QString::fromLatin1(name).toLower()));
        QVERIFY(w.start());
        configure(*w.main, first);
        const QString attachment = m_files.filePath(QStringLiteral("plan.pdf"));
        // Returns void so that QVERIFY can be used in it. Truncating matters because the file is
        // written twice and may be left from serialMailRun().
        const auto writeAttachment = [&](const QByteArray &bytes) {
            QFile f(attachment);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        writeAttachment("%PDF-1.4 original");
        // Declared outside the block because the run's name is needed after its window is gone, to
        // find the stored message, the attachment folder and the lock.
        QString run;
        {
            Tmail mail(w.main->contactList(), w.main.get());
            mail.fill();
            control<QLineEdit>(&mail, "Edit1")->setText(QStringLiteral("Rundbrief"));
            mail.editor()->edit()->setHtml(
                QStringLiteral("<p>Hallo [#firstname]!</p><p><b>Fett</b> und <i>kursiv</i></p>"));
            mail.editor()->edit()->moveCursor(QTextCursor::End);
            QVERIFY(mail.editor()->insertPicture(picture()));
            Dialogs::setNextFileName(attachment);
            control<QToolButton>(&mail, "SpeedButtonAdd")->click();
            QSignalSpy ended(&mail, &Tmail::runEnded);
            Dialogs::setNextAnswer(QMessageBox::No); // stop at bert
            control<QPushButton>(&mail, "buttonSend")->click();
            QVERIFY(ended.wait(60000));
            run = mail.runName();
        }
        QCOMPARE(first.messages().size(), 2); // the copy and carl
        // Changes the user's file while the run is interrupted. The attachments are compared by
        // hash below, so the resumed mails match the first ones only if they carry the bytes from
        // the start of the run.
        writeAttachment("%PDF-1.4 edited after the run started");
        // Looked up after the first window was destroyed, so the stored message has to outlive the
        // window that wrote it.
        const QString zvt = RunMessage::templateFile(folders().data, run);
        QVERIFY(QFileInfo::exists(zvt));
        if (saved == QLatin1String("missing")) {
            QVERIFY(QFile::remove(zvt));
        } else if (saved == QLatin1String("broken")) {
            // The rewritten file is closed at the end of this branch and so is complete before the
            // second window reads it. The first lines keep their form; what follows is not a
            // usable message.
            QFile f(zvt);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("crvp-mail-template 1\nsubject\tRundbrief\n<img "
                    "src=\"data:image/png;base64,AAAA\">");
        }

        MailServer second;
        QVERIFY(second.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        // The new port has to be in the settings before the second window sends. The signature is
        // written again with the same text, so it adds no difference between the two halves.
        configure(*w.main, second);
        // From here on the record holds only what the resuming window shows, which the count of
        // one further down depends on.
        Dialogs::clearShown();
        Tmail mail(w.main->contactList(), w.main.get());
        Dialogs::setNextAnswer(QMessageBox::Yes); // resume
        mail.fill();
        auto *attachments = control<QTreeWidget>(&mail, "AdvListView1");
        // Checked before the cases part, because all three have to restore it. With the stored
        // message deleted the subject is still there, so it does not depend on that file.
        QCOMPARE(control<QLineEdit>(&mail, "Edit1")->text(), QStringLiteral("Rundbrief"));
        if (saved != QLatin1String("saved")) {
            // The last dialog and not the only one: the question whether to resume came before
            // this warning.
            const Dialogs::Shown last = Dialogs::shown().last();
            QCOMPARE(last.kind, Dialogs::Kind::Warning);
            QVERIFY2(last.text.contains(QStringLiteral("Nur der Betreff")), qPrintable(last.text));
            QVERIFY(mail.editor()->edit()->toPlainText().isEmpty());
            QCOMPARE(attachments->topLevelItemCount(), 0);
            // Nothing is sent in these rows. Editor and attachment list are empty, and the user
            // has to insert the rest first.
            return;
        }
        QCOMPARE(Dialogs::shown().size(), 1); // the question alone
        // The text comes back with its placeholder and not with the name of a person already
        // served; otherwise the remaining recipients would be greeted with a wrong name.
        QVERIFY(
            mail.editor()->edit()->toPlainText().startsWith(QStringLiteral("Hallo [#firstname]!")));
        const QString editorHtml = mail.editor()->edit()->toHtml();
        // toHtml() writes bold text as a font-weight style, so the style is looked for and not the
        // <b> tag that was set.
        QVERIFY(editorHtml.contains(QStringLiteral("font-weight:700")));
        // Takes the picture's name from the HTML and asks the document for the resource under it.
        // An img tag alone would prove little; the 16 by 8 size shows that the image data itself
        // was loaded again.
        const QRegularExpressionMatch img =
            QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).match(editorHtml);
        QVERIFY2(img.hasMatch(), qPrintable(editorHtml));
        QCOMPARE(mail.editor()
                     ->edit()
                     ->document()
                     ->resource(QTextDocument::ImageResource, QUrl(img.captured(1)))
                     .value<QImage>()
                     .size(),
                 QSize(16, 8));
        QCOMPARE(attachments->topLevelItemCount(), 1);
        QCOMPARE(attachments->topLevelItem(0)->text(0), QStringLiteral("plan.pdf"));

        QSignalSpy ended(&mail, &Tmail::runEnded);
        control<QPushButton>(&mail, "buttonSend")->click();
        QVERIFY(ended.wait(60000));
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Die E-Mails wurden erfolgreich gesendet!"));
        const QStringList before = first.messages();
        const QStringList after = second.messages();
        QCOMPARE(after.size(), 2); // bert and anna; the copy and carl are not sent again
        QCOMPARE(MailServer::envelope(before[1]).value(1), QStringLiteral("carl@example.org"));
        // Carl's mail from the first half is the pattern for the others. before[0] is the sender's
        // copy, and the check above makes certain that before[1] is his.
        const QStringList expected = parts(MailServer::inspect(before[1]), QStringLiteral("Carl"));
        // Makes sure that the name was filled in and then replaced. Without this check, two mails
        // with the same unfilled placeholder would compare as equal.
        QVERIFY(expected.join(QLatin1Char('\n')).contains(QStringLiteral("Hallo NAME!")));
        for (const QString &eml : after) {
            const QString to = MailServer::envelope(eml).value(1);
            const QString name = to.section(QLatin1Char('@'), 0, 0);
            QCOMPARE(parts(MailServer::inspect(eml), name.left(1).toUpper() + name.mid(1)),
                     expected);
        }
        // The run is over: its message and lock are gone with it.
        QVERIFY(!QFileInfo::exists(zvt));
        // The attachment's stored copy goes with the run as well, so a completed run leaves
        // nothing that could be offered again.
        QVERIFY(!QFileInfo::exists(RunMessage::attachmentFolder(folders().data, run)));
        QVERIFY(!QFileInfo::exists(SendLog::folder(folders().data) + QLatin1Char('/') + run +
                                   QStringLiteral(".lock")));
    }

    // A run whose lock a live process holds (a "crvp mail" from cron) is not offered, and its log
    // is not ended; once its holder is gone the lock is stale and the run is offered again.
    void lockedRunIsNotOffered()
    {
        TestWindow w;
        w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Anna"), QStringLiteral("mail"),
                          QStringLiteral("'anna@example.org'"));
        QVERIFY(w.start());
        const QString run = QStringLiteral("20240101-100000-abcdef");
        {
            // Leaves a run with one mail begun and no result noted, which counts as unfinished.
            // The block ends the log object before the test reads the log and takes the lock.
            SendLog log;
            QVERIFY(log.open(folders().data, run, QStringLiteral("Cron-Versand")));
            log.sending(QStringLiteral("anna@example.org"));
        }
        const QString lockFile =
            SendLog::folder(folders().data) + QLatin1Char('/') + run + QStringLiteral(".lock");
        // Reads the log anew at each call. It returns a value, so QVERIFY cannot be used inside
        // it.
        const auto logBytes = [&] {
            QFile f(SendLog::fileName(folders().data, run));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = logBytes();
        QByteArray lockContent;
        {
            // The holder is the test process itself, so the process ID in the lock belongs to a
            // living process. The window is declared later in this block and is thus destroyed
            // first, while the lock is still held.
            QLockFile live(lockFile);
            QVERIFY(live.tryLock());
            QFile f(lockFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Kept for the second half: QLockFile removes the file when the block ends, and the
            // stale lock is built from this content.
            lockContent = f.readAll();
            Tmail mail(w.main->contactList(), w.main.get());
            Dialogs::clearShown();
            mail.fill();
            QVERIFY2(Dialogs::shown().isEmpty(), qPrintable(Dialogs::lastText()));
            // Closing the window without sending must not touch the foreign run: its log keeps the
            // same bytes and the lock stays in place.
            mail.reject();
            QCOMPARE(logBytes(), before);
            QVERIFY(QFileInfo::exists(lockFile));
        }
        // The same lock left by a process that has ended.
        QProcess gone;
        // A program that ends at once supplies a process ID that was real and is no longer in use.
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForStarted());
        // Read before waitForFinished(), since QProcess reports 0 once the process has ended.
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        {
            QFile f(lockFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Replaces only the first line, the process ID: "1234\nname\nhost" becomes
            // "5678\nname\nhost". The host name has to stay, because QLockFile does not judge a
            // process ID that belongs to another machine.
            f.write(QByteArray::number(pid) + lockContent.mid(lockContent.indexOf('\n')));
        }
        Tmail mail(w.main->contactList(), w.main.get());
        Dialogs::setNextAnswer(QMessageBox::No); // declined: the run is ended
        mail.fill();
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("Cron-Versand")));
        // Declining ends the run in the log and removes its lock, so the next window will not ask
        // about it.
        QVERIFY(SendLog::unfinishedRuns(folders().data).isEmpty());
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    void signatureFile_data()
    {
        // The first column picks how the signature file is prepared, the second says whether a
        // mail may reach the server.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sent");
        QTest::newRow("missing: an empty signature") << QStringLiteral("missing") << true;
        QTest::newRow("a folder") << QStringLiteral("folder") << false;
        QTest::newRow("larger than 1 MB") << QStringLiteral("large") << false;
    }
    // "Signatur anhängen" is on by default and a new data root has no signature file: the mail
    // goes out without one. A file that exists but cannot be read stops the send and says why.
    void signatureFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, sent);
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestWindow w;
        QVERIFY(w.start());
        configure(*w.main, server);
        const QString file = SignatureFile::fileName(folders().data);
        // configure() has just written a signature, so each row starts by removing it; for
        // "missing" that is already the whole preparation.
        QVERIFY(QFile::remove(file));
        // A folder at the file's path exists but cannot be read as a file, which separates "not
        // there" from "not readable".
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(file));
        if (kind == QLatin1String("large")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte above the limit, the smallest size that has to be refused. The block closes
            // the file before the mail is submitted.
            f.write(QByteArray(SignatureFile::MaxSize + 1, 'x'));
        }
        Tsinglemail single(&w.main->settings(), w.main.get());
        single.Clearmail();
        // The box is not touched by the test: it has to be on after Clearmail(), or the signature
        // file would play no part in the rows below.
        QVERIFY(control<QCheckBox>(&single, "CheckBox1")->isChecked());
        control<QLineEdit>(&single, "Edit1")->setText(QStringLiteral("max@example.org"));
        single.editor()->edit()->setPlainText(QStringLiteral("Text"));
        control<QPushButton>(&single, "buttonSubmit")->click();
        // Polls the state, so it fits both outcomes: with an unreadable signature running() may be
        // false as soon as the click returns, with a mail on its way it turns false later.
        QTRY_VERIFY_WITH_TIMEOUT(!single.running(), 60000);
        QCOMPARE(server.messages().size(), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(Dialogs::lastText(),
                     QStringLiteral("Die E-Mail wurde erfolgreich versendet!"));
        } else {
            QCOMPARE(Dialogs::shown().last().kind, Dialogs::Kind::Error);
            QVERIFY2(Dialogs::lastText().contains(QStringLiteral("signature.txt")),
                     qPrintable(Dialogs::lastText()));
        }
    }

    // Closing the window during a run asks first; stopping cancels the mail on its way at once
    // (this server never answers) and leaves the run in the log to be resumed.
    void closingStopsTheRun()
    {
        // Accepts connections on a port the system picks but sends no SMTP greeting, so a mail
        // stays on its way for as long as the test needs.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestWindow w;
        w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Anna"), QStringLiteral("mail"),
                          QStringLiteral("'anna@example.org'"));
        QVERIFY(w.start());
        configure(*w.main, silent.serverPort());
        Tmail mail(w.main->contactList(), w.main.get());
        mail.fill();
        mail.show();
        control<QPushButton>(&mail, "buttonSend")->click();
        // Makes sure that the mail is really under way before the window is closed; otherwise
        // close() might meet a run that has not yet connected.
        QVERIFY(silent.waitForNewConnection(10000));
        Dialogs::setNextAnswer(QMessageBox::No); // go on
        mail.close();
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("läuft noch")));
        QVERIFY(mail.isVisible());
        QVERIFY(mail.running());
        Dialogs::setNextAnswer(QMessageBox::Yes);
        // Measures the closing itself. The checks follow without waiting, so window and run have
        // to be finished when close() returns.
        QElapsedTimer stopping;
        stopping.start();
        mail.close();
        QVERIFY(!mail.isVisible());
        QVERIFY(!mail.running());
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        // Cleared after the question was recorded, so that any dialog found after the pause must
        // come from the cancelled mail.
        Dialogs::clearShown();
        QTest::qWait(200); // the cancelled mail reports nothing afterwards
        QVERIFY(Dialogs::shown().isEmpty());
        QCOMPARE(SendLog::unfinishedRuns(folders().data).size(), 1);
    }

    // Closing the single mail while it is on its way asks; stopped, the window goes at once.
    void closingStopsTheSingleMail()
    {
        // As in closingStopsTheRun(), the connection is accepted and no greeting follows. A single
        // mail has no run in the log, so window, state and dialogs are all there is to check.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestWindow w;
        QVERIFY(w.start());
        configure(*w.main, silent.serverPort());
        Tsinglemail single(&w.main->settings(), w.main.get());
        single.Clearmail();
        single.show();
        control<QLineEdit>(&single, "Edit1")->setText(QStringLiteral("max@example.org"));
        control<QLineEdit>(&single, "Edit4")->setText(QStringLiteral("Hallo"));
        // Turned off, so the text goes out without the signature and the signature file has no
        // part in this test.
        control<QCheckBox>(&single, "CheckBox1")->setChecked(false);
        single.editor()->edit()->setPlainText(QStringLiteral("Text"));
        control<QPushButton>(&single, "buttonSubmit")->click();
        QVERIFY(silent.waitForNewConnection(10000));
        Dialogs::setNextAnswer(QMessageBox::No);
        single.close();
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("gerade versendet")));
        QVERIFY(single.isVisible());
        QVERIFY(single.running());
        // The first close() was answered No and left window and mail as they were; this second one
        // has to ask again and then stop the mail.
        Dialogs::setNextAnswer(QMessageBox::Yes);
        QElapsedTimer stopping;
        stopping.start();
        single.close();
        QVERIFY(!single.isVisible());
        QVERIFY(!single.running());
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        Dialogs::clearShown();
        QTest::qWait(200); // the stopped mail reports nothing afterwards
        QVERIFY(Dialogs::shown().isEmpty());
    }

    // Enter in the subject or in the font-size box sends nothing; in the size box it applies the
    // size. Only "Senden" sends.
    void enterSendsNothing()
    {
        TestWindow w;
        w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Anna"), QStringLiteral("mail"),
                          QStringLiteral("'anna@example.org'"));
        QVERIFY(w.start());
        // Stands in as a detector: an accidental send would have to connect here, even if it
        // showed no dialog.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        configure(*w.main, silent.serverPort());
        Dialogs::clearShown();
        {
            Tmail mail(w.main->contactList(), w.main.get());
            mail.fill();
            mail.show();
            QVERIFY(QTest::qWaitForWindowExposed(&mail));
            auto *subject = control<QLineEdit>(&mail, "Edit1");
            subject->setText(QStringLiteral("Halb fertig"));
            subject->setFocus();
            // Return and the keypad's Enter are two keys to Qt, and a QDialog lets either press
            // its default button, so both are tried.
            QTest::keyClick(subject, Qt::Key_Return);
            QTest::keyClick(subject, Qt::Key_Enter);
            auto *size = control<QComboBox>(&mail, "ComboBox2");
            size->setFocus();
            // Selected so that the typed digits replace the present size; otherwise they would be
            // added to it.
            size->lineEdit()->selectAll();
            QTest::keyClicks(size->lineEdit(), QStringLiteral("14"));
            QTest::keyClick(size->lineEdit(), Qt::Key_Return);
            QCOMPARE(mail.editor()->edit()->fontPointSize(), 14.0);
            QVERIFY(!mail.running());
            // Looks for a connection that has already come in and then gives a late one 200 ms.
            // The log is checked next, since a run would leave an entry there.
            QVERIFY(!silent.hasPendingConnections() && !silent.waitForNewConnection(200));
            QVERIFY(SendLog::unfinishedRuns(folders().data).isEmpty());
            QVERIFY(mail.isVisible());
            QVERIFY2(Dialogs::shown().isEmpty(), qPrintable(Dialogs::lastText()));
        }
        {
            // The same rule for the single mail. It has a recipient and a subject by now, so a
            // send set off by the key would not lack an address.
            Tsinglemail single(&w.main->settings(), w.main.get());
            single.Clearmail();
            single.show();
            QVERIFY(QTest::qWaitForWindowExposed(&single));
            control<QLineEdit>(&single, "Edit1")->setText(QStringLiteral("max@example.org"));
            auto *subject = control<QLineEdit>(&single, "Edit4");
            subject->setText(QStringLiteral("Halb"));
            subject->setFocus();
            QTest::keyClick(subject, Qt::Key_Return);
            QVERIFY(!single.running());
            QVERIFY(!silent.hasPendingConnections() && !silent.waitForNewConnection(200));
            QVERIFY(single.isVisible());
            QVERIFY2(Dialogs::shown().isEmpty(), qPrintable(Dialogs::lastText()));
        }
    }

    // Escape during a run with an interval asks whether to stop; while the question is open the
    // run waits (at most the mail already on its way gets through), and answered "No" it goes
    // on to the end, asking nothing more.
    void stopQuestionPausesTheRun()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestWindow w;
        for (const char *name : {"anna", "bert", "carl"})
            w.root.addContact(QLatin1String(name), QStringLiteral("X"), QStringLiteral("mail"),
                              QStringLiteral("'%1@example.org'").arg(QLatin1String(name)));
        QVERIFY(w.start());
        // The interval of one second leaves gaps between the mails in which the question can open
        // and the pause can be observed.
        configure(*w.main, server, 1);
        Tmail mail(w.main->contactList(), w.main.get());
        mail.fill();
        mail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mail));
        control<QLineEdit>(&mail, "Edit1")->setText(QStringLiteral("Pause"));
        QSignalSpy ended(&mail, &Tmail::runEnded);
        control<QPushButton>(&mail, "buttonSend")->click();
        // Waits for the sender's copy, so that Escape meets a run with one mail delivered and
        // three still to come.
        QTRY_VERIFY_WITH_TIMEOUT(server.messages().size() == 1, 30000);

        RealDialogs real;
        // The -1 means that the question was not seen. The check for at least 1 after the key
        // press therefore also fails if no question came up.
        int atQuestion = -1, duringQuestion = -1;
        QTimer robot;
        QElapsedTimer asked;
        // The real question blocks in its own event loop, so a timer has to play the user. The
        // variables are captured by reference, which works because the timer is a local of the
        // same function and is stopped before they are read.
        connect(&robot, &QTimer::timeout, this, [&] {
            QMessageBox *box = openBox();
            if (box && !box->text().contains(QStringLiteral("läuft noch"))) {
                box->button(QMessageBox::Ok)->click(); // a message over the question: read it
                return;
            }
            if (!box)
                return;
            // The first tick that sees the question notes how many mails are out and starts the
            // clock. Later ticks update only duringQuestion, so its last value is the count at the
            // moment of the answer.
            if (atQuestion < 0) {
                atQuestion = int(server.messages().size());
                asked.start();
            }
            duringQuestion = int(server.messages().size());
            // Three intervals: without the pause, the whole list would go out meanwhile.
            if (asked.elapsed() > 3000) {
                // Set before the click because the run goes on after it. Its success message would
                // otherwise be a real box, and nobody would close it once the timer has stopped.
                Dialogs::setTestMode(true); // what follows is only recorded
                box->button(QMessageBox::No)->click();
            }
        });
        robot.start(50);
        // Returns only after the question has been answered, as the question is opened while the
        // key is being handled.
        QTest::keyClick(&mail, Qt::Key_Escape);
        robot.stop();
        QVERIFY(atQuestion >= 1);
        // One more is allowed for the mail already on its way: 1 -> 2 passes, while 1 -> 4 would
        // mean that the list went on behind the question.
        QVERIFY2(duringQuestion <= atQuestion + 1,
                 qPrintable(QStringLiteral("%1 -> %2").arg(atQuestion).arg(duringQuestion)));
        QVERIFY(mail.running());
        QVERIFY(ended.wait(60000));
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Die E-Mails wurden erfolgreich gesendet!"));
        QCOMPARE(confirmations(QStringLiteral("läuft noch")), 1);
        // The copy and three recipients: the pause neither lost a mail nor sent one twice.
        QCOMPARE(server.messages().size(), 4);
    }

    // Escape while the single mail waits for a silent server; the mail fails while the question
    // is open; "Ja" then closes the window (it used to use the job already gone).
    void singleMailFailsWhileAsking()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        TestWindow w;
        QVERIFY(w.start());
        configure(*w.main, silent.serverPort());
        Tsinglemail single(&w.main->settings(), w.main.get());
        single.Clearmail();
        single.show();
        QVERIFY(QTest::qWaitForWindowExposed(&single));
        control<QLineEdit>(&single, "Edit1")->setText(QStringLiteral("max@example.org"));
        control<QLineEdit>(&single, "Edit4")->setText(QStringLiteral("Hallo"));
        control<QCheckBox>(&single, "CheckBox1")->setChecked(false);
        control<QPushButton>(&single, "buttonSubmit")->click();
        QVERIFY(silent.waitForNewConnection(10000));
        // Belongs to the server object, which deletes it at the end; the test needs it to break
        // the connection at a chosen moment.
        QTcpSocket *peer = silent.nextPendingConnection();
        // The job is a child of the window while the mail is on its way. The spy is attached now,
        // because the job may be gone by the time its result matters.
        auto *job = single.findChild<SmtpJob *>();
        QVERIFY(job);
        QSignalSpy finished(job, &SmtpJob::finished);

        RealDialogs real;
        // Remembers the box to recognise it later. It is clicked only while it is the open box, so
        // the pointer is not used after the box has closed.
        QMessageBox *question = nullptr;
        QElapsedTimer sinceFailure;
        QTimer robot;
        connect(&robot, &QTimer::timeout, this, [&] {
            QMessageBox *box = openBox();
            // First phase: wait for the question and only then cut the connection, so that the
            // failure falls into the time the question is open.
            if (!question) {
                if (box && box->text().contains(QStringLiteral("gerade versendet"))) {
                    question = box;
                    peer->abort(); // the server gives up: the mail fails
                }
                return;
            }
            if (box && box != question) { // an error box over the question: the user says OK
                box->button(QMessageBox::Ok)->click();
                return;
            }
            // Second phase: the question is not answered before the job has reported its end.
            // Answered earlier, it would stop a mail still running, which
            // closingStopsTheSingleMail() covers.
            if (finished.isEmpty())
                return;
            if (!sinceFailure.isValid())
                sinceFailure.start();
            // The 300 ms after the failure give an error box time to open over the question. Such
            // a box is confirmed further up, and Yes is clicked when the question is on top again.
            if (box == question && sinceFailure.elapsed() > 300)
                question->button(QMessageBox::Yes)->click();
        });
        robot.start(20);
        QTest::keyClick(&single, Qt::Key_Escape);
        robot.stop();
        QVERIFY(question);
        QVERIFY(!single.isVisible());
        QVERIFY(!single.running());
        // Lets pending events run once more, so that a box opened late by the failed mail would be
        // noticed.
        QTest::qWait(100);
        QVERIFY(!openBox());
    }

    // Stopped while the server holds its answer to QUIT, the window closes at once, and the log
    // has the accepted mail as sent: resuming does not send it again.
    void stopWhileQuitIsHeld()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server"),
                             {QStringLiteral("--hold-quit"), QStringLiteral("600")}));
        TestWindow w;
        w.root.addContact(QStringLiteral("Albers"), QStringLiteral("Anna"), QStringLiteral("mail"),
                          QStringLiteral("'anna@example.org'"));
        QVERIFY(w.start());
        configure(*w.main, server);
        Tmail mail(w.main->contactList(), w.main.get());
        mail.fill();
        mail.show();
        control<QPushButton>(&mail, "buttonSend")->click();
        // QUIT comes after the server has accepted the message, so at this point the copy is
        // delivered while its connection is still open.
        QTRY_VERIFY_WITH_TIMEOUT(server.quits() == 1, 30000);
        // Fetched before the window closes, as the log is read by this name afterwards.
        const QString run = mail.runName();
        Dialogs::setNextAnswer(QMessageBox::Yes);
        QElapsedTimer stopping;
        stopping.start();
        mail.close();
        QVERIFY(!mail.isVisible());
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        // Reads the log as a later window would. The copy is counted as sent once, and no mail is
        // left as begun without a result, so nothing is in doubt when the run is resumed.
        const SendLog::State state = SendLog::read(SendLog::fileName(folders().data, run));
        QCOMPARE(state.sent.value(QStringLiteral("ich@example.org")), 1);
        QCOMPARE(state.sending, 0);
    }

    // To, Cc and Bcc with separators inside quotes; Bcc in no header.
    void singleMail()
    {
        MailServer server;
        QVERIFY(server.start(QStringLiteral("starttls"), &m_ca, QStringLiteral("server")));
        TestWindow w;
        QVERIFY(w.start());
        configure(*w.main, server);
        Tsinglemail single(&w.main->settings(), w.main.get());
        single.Clearmail();
        // The comma inside the quotes belongs to the name, the semicolon outside separates: two
        // recipients and not three. The To header below joins them with a comma, as mail headers
        // require.
        control<QLineEdit>(&single, "Edit1")
            ->setText(QStringLiteral("\"Doe, Jane\" <jane@example.org>; max@example.org"));
        control<QLineEdit>(&single, "Edit2")->setText(QStringLiteral("kopie@example.org"));
        control<QLineEdit>(&single, "Edit3")->setText(QStringLiteral("blind@example.org"));
        control<QLineEdit>(&single, "Edit4")->setText(QStringLiteral("Hallo"));
        control<QCheckBox>(&single, "CheckBox1")->setChecked(false);
        // A single mail has no contact to take values from, so the placeholder has to arrive as
        // typed. serialMailRun() checks the opposite.
        single.editor()->edit()->setPlainText(QStringLiteral("Text [#lastname]"));
        control<QPushButton>(&single, "buttonSubmit")->click();
        QVERIFY(single.running());
        QTRY_VERIFY_WITH_TIMEOUT(!single.running(), 60000);
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Die E-Mail wurde erfolgreich versendet!"));
        const QStringList messages = server.messages();
        QCOMPARE(messages.size(), 1);
        // The sender, then To, Cc and Bcc in that order. The blind copy has to be in the envelope
        // to be delivered, while the headers must not show it.
        QCOMPARE(
            MailServer::envelope(messages[0]),
            (QStringList{QStringLiteral("ich@example.org"), QStringLiteral("jane@example.org"),
                         QStringLiteral("max@example.org"), QStringLiteral("kopie@example.org"),
                         QStringLiteral("blind@example.org")}));
        const QJsonObject msg = MailServer::inspect(messages[0]);
        const QJsonObject h = msg.value(QStringLiteral("headers")).toObject();
        QCOMPARE(h.value(QStringLiteral("To")).toString(),
                 QStringLiteral("\"Doe, Jane\" <jane@example.org>, max@example.org"));
        QCOMPARE(h.value(QStringLiteral("Cc")).toString(), QStringLiteral("kopie@example.org"));
        QVERIFY(!h.contains(QStringLiteral("Bcc")));
        QVERIFY(html(msg).contains(QStringLiteral("Text [#lastname]")));
    }

    // The contact form's buttons: handlers get the value as one argument whatever it holds;
    // e-mail goes to the desktop's mail program with localmail; a text field says so.
    void contactFormActions()
    {
        TestWindow w;
        QVERIFY(w.start());
        const QString out = m_files.filePath(QStringLiteral("args.json"));
        const QString script = m_files.filePath(QStringLiteral("handler.py"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Writes the arguments to a side file and renames it at the end. The test waits for
            // the final name to exist, so it cannot read a file that is only half written.
            f.write(
                "#!/usr/bin/python3\nimport json, sys, os\n"
                "tmp = sys.argv[1] + '.tmp'\n"
                "open(tmp, 'w').write(json.dumps(sys.argv[2:]))\nos.rename(tmp, sys.argv[1])\n");
            // Closed before it is started, because Linux refuses to execute a file that is open
            // for writing. The execute permission is needed as the script is run directly through
            // its first line.
            f.close();
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        }
        Settings &s = w.main->settings();
        s.setText(Keys::Handler1, script);
        // Gives the script three arguments: the output path, "--n=" with the value, and "x " with
        // the value. The quotes hold together what contains spaces. The script drops the path, so
        // two arguments are left to compare.
        s.setText(Keys::Parameter1, QStringLiteral("\"%1\" --n={value} \"x {value}\"").arg(out));
        // Spaces, quotes and shell characters in one value. Split at spaces or passed through a
        // shell, it would arrive as a different number of arguments or with another text.
        const QString hostile = QStringLiteral("0171 ; rm -rf ~ \"q\" '$(touch /tmp/x)' `id`");
        ContactActions *actions = w.main->contactActions();
        QVERIFY(actions);
        actions->phoneAction(ContactActions::PhoneHandler1, hostile);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 30000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray args = QJsonDocument::fromJson(f.readAll()).array();
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0).toString(), QStringLiteral("--n=") + hostile);
        QCOMPARE(args.at(1).toString(), QStringLiteral("x ") + hostile);

        QList<QUrl> opened;
        // Collects the addresses and opens nothing. The function refers to the local list, so it
        // is taken out again below before any check can leave the test.
        Desktop::setOpener([&](const QUrl &url) {
            opened << url;
            return true;
        });
        s.setBoolean(Keys::LocalMail, true);
        s.setInteger(Keys::actionDefinably(3), ContactActions::Mail);
        // The part after the question mark must not become a mailto query, where it would add a
        // further recipient; the address opened has to have no query at all.
        actions->doAction(3, QStringLiteral("a@example.org?bcc=x@evil.org"));
        s.setInteger(Keys::actionDefinably(4), ContactActions::Internet);
        // Given without a scheme. Parsed as it stands, it would be a path without a host, so the
        // host check below shows that it was completed to a web address.
        actions->doAction(4, QStringLiteral("example.org/seite"));
        Desktop::setOpener({});
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].scheme(), QStringLiteral("mailto"));
        QVERIFY(!opened[0].hasQuery());
        QCOMPARE(opened[1].host(), QStringLiteral("example.org"));

        s.setInteger(Keys::actionDefinably(5), ContactActions::Text);
        actions->doAction(5, QStringLiteral("x"));
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Keine Aktion hinterlegt (Textfeld)!"));
        // An empty handler does nothing.
        Dialogs::clearShown();
        s.setText(Keys::Handler2, QString());
        actions->startHandler(2, QStringLiteral("x"));
        QVERIFY(Dialogs::shown().isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots in the order
// they are declared. The include after it brings in the meta-object code, needed because a class
// with Q_OBJECT is defined in a source file.
QTEST_MAIN(tst_MailWindows)
#include "tst_mailwindows.moc"

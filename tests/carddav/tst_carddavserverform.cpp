// The window "Telefone über CardDAV", offscreen: a phone added and its QR code read back by a real
// decoder, the server turned on and off with the settings kept, the iOS profile, a phone revoked.
#include "base/dialogs.h"
#include "base/settings.h"
#include "carddav/carddavServer.h"
#include "carddav/carddavServerForm.h"
#include "carddavServerTestClient.h"
#include "carddavServerTestSource.h"
#include "testDataRoot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTcpServer>
#include <QtTest>

// Works the form through its child widgets, found by object name, and its public methods, then
// checks the result in the server, the settings and a real client connection. pairAPhone is one
// long run in which later steps use earlier results: the chosen port ends up in the expected link,
// the password read from the label signs the client in, and that same client is refused after the
// removal. portInUse covers a start that fails. Answers to dialogs are queued in Dialogs, so they
// must be set before the call that asks.
class TestCardDavServerForm : public QObject
{
    Q_OBJECT

    static QString decode(const QImage &image)
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("code.png"));
        // Enlarged eight times without smoothing, so the edges of the modules stay sharp: 33
        // pixels become 264.
        image.scaled(image.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation).save(file);
        QProcess p;
        // --raw leaves out the code type before the text and -q the statistics, so only the
        // content and a line end remain, which trimmed() takes off.
        p.start(QStandardPaths::findExecutable(QStringLiteral("zbarimg")),
                {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Port 0 lets the system pick one. The probe closes on return, which releases the port for the
    // server to bind.
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        // A skip in initTestCase skips the whole class, portInUse included, though only pairAPhone
        // decodes a code.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
    }

    void pairAPhone()
    {
        // Locals are destroyed in reverse order, so the window goes before the server and settings
        // it points to.
        TestDataRoot root;
        Settings settings(root.prefIni());
        MemoryCardSource source;
        CardDavServer server(root.folders().data, &source);
        Tcarddavserver window(&server, &settings);
        window.show();
        auto *listen = window.findChild<QComboBox *>(QStringLiteral("comboBoxCarddavListen"));
        auto *port = window.findChild<QSpinBox *>(QStringLiteral("spinBoxCarddavPort"));
        auto *devices = window.findChild<QTableWidget *>(QStringLiteral("tableCarddavDevices"));
        auto *manual = window.findChild<QLabel *>(QStringLiteral("labelCarddavSettings"));
        // findChild gives null for an unknown object name; stopping here avoids a crash further
        // down.
        QVERIFY(listen && port && devices && manual);
        QCOMPARE(port->value(), 8843);
        QVERIFY(!server.isListening());

        // Off until the user turns it on; the address and port chosen are kept.
        listen->setCurrentIndex(listen->findData(QStringLiteral("127.0.0.1")));
        // findData gives -1 for a missing address, and 0 is the first entry, so only a real change
        // of selection passes.
        QVERIFY(listen->currentIndex() > 0);
        const quint16 chosen = freePort();
        port->setValue(chosen);
        window.findChild<QPushButton *>(QStringLiteral("buttonCarddavStart"))->click();
        QVERIFY(server.isListening());
        QCOMPARE(server.port(), chosen);
        QCOMPARE(settings.text(Keys::CarddavServerListen), QStringLiteral("127.0.0.1"));
        QCOMPARE(settings.integer(Keys::CarddavServerPort), int(chosen));
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("labelCarddavFingerprint"))
                    ->text()
                    .contains(server.fingerprint()));
        // Starting by hand does not set the enabled flag; only the check box below does.
        QVERIFY(!settings.boolean(Keys::CarddavServerEnabled));
        window.findChild<QCheckBox *>(QStringLiteral("checkBoxCarddavEnabled"))->setChecked(true);
        QVERIFY(settings.boolean(Keys::CarddavServerEnabled));

        Dialogs::setNextText(QStringLiteral("Annas Pixel"));
        window.addDevice();
        QCOMPARE(devices->rowCount(), 1);
        QCOMPARE(devices->item(0, 0)->text(), QStringLiteral("Annas Pixel"));
        const QString link = QStringLiteral("carddavs://Annas%20Pixel@127.0.0.1:%1/").arg(chosen);
        QCOMPARE(window.newDeviceLink(), link);
        QCOMPARE(decode(window.qrImage()), link);
        // The password on show is the one that signs in.
        const QString shown = manual->text()
                                  .section(QStringLiteral("Passwort: "), 1)
                                  .section(QLatin1Char('\n'), 0, 0);
        // Without the "Passwort: " label section() returns an empty text and the test ends here.
        QVERIFY(shown.size() >= 20);
        DavClient client(server.port(), server.fingerprint());
        client.setCredentials(QStringLiteral("Annas Pixel"), shown);
        QCOMPARE(
            client.send("PROPFIND", QStringLiteral("/principal/"), {}, {{"Depth", "0"}}).status,
            207);
        // Polled, as the table may follow the reply a little later; item() is fetched anew on each
        // try.
        QTRY_VERIFY(devices->item(0, 2)->text() != QStringLiteral("nie"));

        // The profile names the phone and the server, never the password.
        const QString profileFile = root.root() + QStringLiteral("pixel.mobileconfig");
        Dialogs::setNextFileName(profileFile);
        window.saveProfile();
        QFile profile(profileFile);
        QVERIFY(profile.open(QIODevice::ReadOnly));
        const QByteArray plist = profile.readAll();
        QVERIFY(plist.contains("<string>Annas Pixel</string>"));
        QVERIFY(plist.contains("<string>127.0.0.1</string>"));
        QVERIFY(plist.contains("com.apple.carddav.account"));
        QVERIFY(!plist.contains(shown.toUtf8()));

        // Closed and opened again: the password is gone from the window.
        window.hide();
        QVERIFY(!manual->text().contains(shown));
        QVERIFY(window.newDeviceLink().isEmpty());
        window.show();
        QVERIFY(!manual->text().contains(shown));

        // Revoked: asked first, then the phone is refused.
        devices->selectRow(0);
        Dialogs::setNextAnswer(QMessageBox::No);
        window.removeDevice();
        QCOMPARE(devices->rowCount(), 1);
        devices->selectRow(0);
        Dialogs::setNextAnswer(QMessageBox::Yes);
        window.removeDevice();
        QCOMPARE(devices->rowCount(), 0);
        // The credentials that got 207 above now get 401, with no restart of the server in
        // between.
        QCOMPARE(client.send("PROPFIND", QStringLiteral("/principal/")).status, 401);

        window.findChild<QPushButton *>(QStringLiteral("buttonCarddavStart"))->click();
        QVERIFY(!server.isListening());
    }

    void portInUse()
    {
        TestDataRoot root;
        Settings settings(root.prefIni());
        QTcpServer taken;
        // Held until the end of the test, so the form's server cannot have this port.
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        settings.setInteger(Keys::CarddavServerPort, taken.serverPort());
        CardDavServer server(root.folders().data, nullptr);
        Tcarddavserver window(&server, &settings);
        // pairAPhone may have left entries in this shared list, and the count below must cover
        // this start alone.
        Dialogs::clearShown();
        QVERIFY(!window.startServer());
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(Dialogs::lastText().contains(QString::number(taken.serverPort())));
    }
};

// QTEST_MAIN creates the QApplication that widgets need.
QTEST_MAIN(TestCardDavServerForm)
#include "tst_carddavserverform.moc"

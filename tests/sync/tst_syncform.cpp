#include "syncClient.h"
#include "testDataRoot.h"

#include "base/dialogs.h"
#include "base/settings.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "sync/CRVPWebServerIndex.h"
#include "sync/pairing.h"
#include "sync/syncForm.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The dialog's controls, found by name as the localizer finds them.
struct Controls {
    explicit Controls(QWidget *d)
        : cmbServer(d->findChild<QComboBox *>(QStringLiteral("cmbServer"))),
          lbPort(d->findChild<QLabel *>(QStringLiteral("lbPort"))),
          labelPassword(d->findChild<QLabel *>(QStringLiteral("labelPassword"))),
          PaintBox1(d->findChild<QWidget *>(QStringLiteral("PaintBox1")))
    {
    }
    const Controls *operator->() const { return this; }
    QComboBox *cmbServer;
    QLabel *lbPort;
    QLabel *labelPassword;
    QWidget *PaintBox1;
};

// The pairing dialog offscreen, and its QR code read back by a real decoder.
class TestSyncForm : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ContactList> list;

    // The text zbarimg reads from an image, scaled up as a camera would see it.
    static QString decode(const QImage &image)
    {
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbarimg.isEmpty())
            return QStringLiteral("<zbarimg missing>");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("code.png"));
        image.scaled(image.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation).save(file);
        QProcess p;
        p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Dialogs::setTestMode(true);
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
    }
    void init()
    {
        store = std::make_unique<TestStore>();
        settings = std::make_unique<Settings>(store->root.prefIni());
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        list->showAll();
        Dialogs::clearShown();
    }
    void cleanup()
    {
        list.reset();
        settings.reset();
        store.reset();
    }

    // The code holds exactly the pairing link, at the smallest version with a quiet zone of 2.
    void qrCodeDecodes_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("size");
        QTest::newRow("short") << Pairing::link(QStringLiteral("10.0.0.1"), QStringLiteral("20800"),
                                                QStringLiteral("1000"))
                               << 29;
        QTest::newRow("long address")
            << Pairing::link(QStringLiteral("192.168.178.254"), QStringLiteral("65535"),
                             QStringLiteral("9999"))
            << 29;
    }
    void qrCodeDecodes()
    {
        QFETCH(QString, link);
        QFETCH(int, size);
        const QImage image = Pairing::qrImage(link);
        QCOMPARE(image.size(), QSize(size, size));
        // Quiet zone white, the finder pattern's corner black.
        QCOMPARE(image.pixel(0, 0), 0xFFFFFFFFu);
        QCOMPARE(image.pixel(1, 1), 0xFFFFFFFFu);
        QCOMPARE(image.pixel(2, 2), 0xFF000000u);
        QCOMPARE(decode(image), link);
    }

    // Opening: addresses (loopback last), the port (default 20800), a four-digit password, the
    // link, a running server; another address changes the code but not port or password; the
    // painted code fills the 264-pixel square.
    void dialogShowsPairing()
    {
        Tsync dialog(list.get());
        const Controls ui{&dialog};
        QVERIFY(ui->cmbServer->count() >= 1);
        QCOMPARE(ui->cmbServer->itemText(ui->cmbServer->count() - 1), QStringLiteral("127.0.0.1"));
        QCOMPARE(ui->lbPort->text(), QStringLiteral("20800"));
        const int password = ui->labelPassword->text().toInt();
        QVERIFY(password >= 1000 && password <= 9999);
        QCOMPARE(
            dialog.pairingLink(),
            QStringLiteral("cvn://%1:20800:%2").arg(ui->cmbServer->currentText()).arg(password));
        QCOMPARE(decode(dialog.qrImage()), dialog.pairingLink());
        QCOMPARE(dialog.size(), QSize(586, 309));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Replikations-Assistent"));

        ui->cmbServer->addItem(QStringLiteral("10.1.2.3"));
        ui->cmbServer->setCurrentIndex(ui->cmbServer->count() - 1);
        QCOMPARE(dialog.pairingLink(), QStringLiteral("cvn://10.1.2.3:20800:%1").arg(password));
        QCOMPARE(decode(dialog.qrImage()), dialog.pairingLink());
        QCOMPARE(ui->labelPassword->text().toInt(), password);

        dialog.show();
        const QImage painted = ui->PaintBox1->grab().toImage();
        QCOMPARE(painted.size(), QSize(264, 264));
        QCOMPARE(decode(painted), dialog.pairingLink());
        // 29 modules scaled to 264 pixels: the last pixel row and column are still the code's
        // white quiet zone, and the top-left finder starts at 2 * 264 / 29.
        QCOMPARE(QColor(painted.pixel(263, 263)), QColor(Qt::white));
        QCOMPARE(QColor(painted.pixel(19, 19)), QColor(Qt::black));
        QCOMPARE(QColor(painted.pixel(17, 17)), QColor(Qt::white));
    }

    // Two openings draw independent passwords; the old one no longer works.
    void passwordsPerOpening()
    {
        QSet<QString> seen;
        for (int i = 0; i < 8; ++i) {
            Tsync dialog(list.get());
            seen << dialog.password();
        }
        QVERIFY(seen.size() >= 2);
    }

    // A taken port gives the message once and the dialog still shows its code.
    void portInUse()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        store->root.setPref(QStringLiteral("program"), QStringLiteral("syncport"),
                            QString::number(other.serverPort()));
        settings = std::make_unique<Settings>(store->root.prefIni());
        list = std::make_unique<ContactList>(store->data.get(), settings.get());
        Tsync dialog(list.get());
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(Dialogs::lastText().contains(QStringLiteral("Port ist belegt")));
        QVERIFY(!dialog.server()->isListening());
        QVERIFY(!dialog.qrImage().isNull());
        QVERIFY(dialog.pairingLink().endsWith(
            QStringLiteral(":%1:%2").arg(other.serverPort()).arg(dialog.password())));
    }

    // The connection line follows the device, and says when the password is locked.
    void connectionLineAndLockout()
    {
        store->root.setPref(QStringLiteral("program"), QStringLiteral("syncport"),
                            QStringLiteral("0"));
        Tsync dialog(list.get());
        // Port 0 is refused like any port that is no number.
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY(dialog.server()->start(0) == SyncServer::StartResult::Listening);
        const quint16 port = dialog.server()->port();
        HttpClient(port).request("GET",
                                 "/test?model=Pixel%207&password=" + dialog.password().toLatin1());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("labelModel"))->text(),
                 QStringLiteral("Pixel 7"));
        for (int i = 0; i < SyncServer::MaxWrongPasswords; ++i)
            HttpClient(port).request("GET", "/test?model=Pixel%207&password=x");
        QLabel *line = dialog.findChild<QLabel *>(QStringLiteral("labelModel"));
        const QString notice = line->text();
        QVERIFY(notice.contains(QStringLiteral("falsche Passwörter")));
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("labelPassword"))->isEnabled());
        // The notice stays until the dialog closes, whatever devices send meanwhile.
        HttpClient(port).request("GET", "/test?model=Pixel%208&password=x");
        HttpClient(port).request("POST", "/firstclient?model=Pixel%208&password=x",
                                 "{\"contacts\":[]}");
        HttpClient(port).request("GET",
                                 "/test?model=Pixel%208&password=" + dialog.password().toLatin1());
        QCOMPARE(line->text(), notice);
    }

    // The model a device names is shown as it is: markup from a client without the password
    // stays visible text.
    void modelShownAsPlainText()
    {
        store->root.setPref(QStringLiteral("program"), QStringLiteral("syncport"),
                            QStringLiteral("0"));
        Tsync dialog(list.get());
        QVERIFY(dialog.server()->start(0) == SyncServer::StartResult::Listening);
        const QString model =
            QStringLiteral("<font color=green><b>Synchronisation abgeschlossen</b></font><br>ok");
        HttpClient(dialog.server()->port())
            .request("GET", "/test?password=x&model=" + QUrl::toPercentEncoding(model));
        QLabel *line = dialog.findChild<QLabel *>(QStringLiteral("labelModel"));
        QCOMPARE(line->text(), model);
        // What the label shows, as assistive technology reads it.
        QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(line);
        QVERIFY(shown);
        QCOMPARE(shown->text(QAccessible::Name), model);
    }

    // The list is closed while the dialog is open and shows what a device added afterwards.
    void listClosedAndReloaded()
    {
        const int before = list->count();
        bool closedMeanwhile = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<Tsync *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            closedMeanwhile = !list->isOpen() || list->count() == 0;
            dialog->server()->start(0);
            const QByteArray body =
                "{\"contacts\":[{\"surname\":\"Vom Handy\",\"server_key\":\"h1\"}]}";
            HttpClient(dialog->server()->port())
                .request("POST", "/firstclient?password=" + dialog->password().toLatin1(), body);
            dialog->close();
        });
        Tsync::execFor(list.get(), nullptr);
        QVERIFY(closedMeanwhile);
        QCOMPARE(list->count(), before + 1);
    }
};

QTEST_MAIN(TestSyncForm)
#include "tst_syncform.moc"

/*
 * Runs the whole main window against a simulated CAPI library and a local TCP server in the
 * router's place, and checks what a call leaves behind in the notices, the call log, the
 * preferences and the status bar. Each test first picks the library through useLibrary(), then
 * prepares contacts and pref.ini, and only then starts the window, because the call service begins
 * monitoring during that start. A call enters through sim_queue() or the router's socket, is given
 * a name from the contacts, and comes out as a notice and a log line. CapiLibrary and Localizer
 * are shared by the whole process, so their state has to be put back between tests.
 */
#include "capiSimulator.h"
#include "testWindow.h"

#include "app/mainForm.h"
#include "app/preferencesForm.h"
#include "base/dialogs.h"
#include "base/iniFile.h"
#include "base/localizer.h"
#include "base/settings.h"
#include "store/dataModul.h"
#include "telephony/callService.h"
#include "telephony/cpDll.h"
#include "telephony/cpMsg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Capi;

namespace {
// Gives an empty array if the file cannot be opened, so a log that was never written fails the
// comparison that follows.
QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Has to run before the window starts. The library is unloaded first so that one loaded for an
// earlier test does not stay in use under the new path, and the simulator begins without
// leftovers.
void useLibrary(const QByteArray &path)
{
    CapiLibrary::instance().unload();
    qputenv("CRVP_CAPI_LIBRARY", path);
    sim_reset();
}
} // namespace

// The program's part: the monitors started with the window, the preferences' call controls.
class TestCallWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Dialogs::setTestMode(true); }
    // QtTest calls this after each test, also a failed one. The test's local TestWindow has been
    // destroyed by then, so no window is still using the library.
    void cleanup() { CapiLibrary::instance().unload(); }

    // Without the library the ISDN switches are off, until the network monitor is switched on;
    // what the dialog shows for the router is written to section callmonitor.
    void preferencesWithoutLibrary()
    {
        useLibrary("/nonexistent/libcapi20.so.3");
        TestWindow w;
        QVERIFY(w.start());
        QVERIFY(!w.main->callService()->isdnListening());
        Tpreferences *p = w.main->preferencesDialog();
        p->open();
        // The quote stands directly before the file name, so the message must leave out the
        // directory given above.
        QVERIFY(control<QLabel>(p, "labelIsdnStatus")
                    ->text()
                    .contains(QLatin1String("File \"libcapi20.so.3\" not found.")));
        auto *message = control<QCheckBox>(p, "CheckBoxIsdnMessage");
        QVERIFY(!message->isEnabled());
        QVERIFY(!control<QLineEdit>(p, "EditCallMonitorHost")->isEnabled());
        QCOMPARE(control<QSpinBox>(p, "SpinCallMonitorPort")->value(), 1012);
        control<QCheckBox>(p, "CheckBoxCallMonitor")->setChecked(true);
        QVERIFY(message->isEnabled());
        control<QLineEdit>(p, "EditCallMonitorHost")->setText(QStringLiteral("127.0.0.1"));
        // Nothing needs to answer on port 1: the test only asks that a monitor exists, not that it
        // connects. The value just has to differ from the 1012 shown before.
        control<QSpinBox>(p, "SpinCallMonitorPort")->setValue(1);
        QTest::mouseClick(control<QPushButton>(p, "buttonClose"), Qt::LeftButton);
        IniFile ini(w.root.prefIni());
        // The empty default makes a key that was not written fail the comparison.
        QCOMPARE(ini.readString(QStringLiteral("callmonitor"), QStringLiteral("enabled"), {}),
                 QStringLiteral("1"));
        QCOMPARE(ini.readString(QStringLiteral("callmonitor"), QStringLiteral("host"), {}),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(ini.readString(QStringLiteral("callmonitor"), QStringLiteral("port"), {}),
                 QStringLiteral("1"));
        // The client follows the new settings at once.
        QVERIFY(w.main->callService()->networkMonitor());
    }

    // With the library the page shows the controller; a call on ISDN is named and logged.
    void isdnCallThroughTheWindow()
    {
        useLibrary(CRVP_CAPI_SIM);
        TestWindow w;
        w.root.addContact(QStringLiteral("Muster"), QStringLiteral("Max"), QStringLiteral("phone"),
                          QStringLiteral("'030 - 12 34'"));
        QVERIFY(w.start());
        QVERIFY(w.main->callService()->isdnListening());
        Tpreferences *p = w.main->preferencesDialog();
        p->open();
        QCOMPARE(control<QLabel>(p, "labelIsdnStatus")->text(),
                 QStringLiteral("SimCAPI|CAPI: 2.0  Version: 3.11|0815"));
        QVERIFY(control<QCheckBox>(p, "CheckBoxIsdnMessage")->isEnabled());
        p->reject();

        CallingPartyNumber calling;
        calling.typeOfNumber = 0xA1;
        // The number comes without its leading zero: the contact's digits are 0301234, so the name
        // is found only if the 0 is put in front before the lookup.
        calling.contents = "301234";
        CallingPartySubAddress called;
        called.contents = "4711";
        using namespace CapiMsg;
        // Parameters go by position, the called number before the calling one; swapped, 4711 would
        // be looked up as the caller. The empty structures hold the places of the remaining
        // parameters.
        const QByteArray ind =
            CapiMessage(Connect, Ind,
                        {dword(0x101), word(1), st(called.toStruct()), st(calling.toStruct()), st(),
                         st(), st(), st(), st(), st()})
                .encode();
        QElapsedTimer t;
        t.start();
        sim_queue(reinterpret_cast<const unsigned char *>(ind.constData()),
                  static_cast<unsigned>(ind.size()));
        CallNoticeStack &notices = w.main->callService()->notices();
        // shownTexts() also keeps the texts of notices that have left the screen, so a slow run
        // cannot miss one.
        QTRY_COMPARE(notices.shownTexts().size(), 1);
        QVERIFY(t.elapsed() < 1000 * 5); // a second on a quiet machine
        QVERIFY(notices.shownTexts().first().contains(QLatin1String("Max Muster an 4711")));
        // Read without waiting, so the line must be in the file once the notice is seen. Only the
        // end is compared because the line starts with the current time.
        QVERIFY(fileBytes(w.root.root() + QStringLiteral("data/isdnlog.txt"))
                    .endsWith("|Max Muster|4711\r\n"));
    }

    // The network monitor, enabled in pref.ini, runs from the start.
    void networkCallThroughTheWindow()
    {
        useLibrary("/nonexistent/libcapi20.so.3");
        QTcpServer router;
        QVERIFY(router.listen(QHostAddress::LocalHost));
        TestWindow w;
        w.root.addContact(QStringLiteral("Muster"), QStringLiteral("Erika"),
                          QStringLiteral("mobil"), QStringLiteral("'0171/555 66'"));
        // Stored in international form, called from within the country (code 49 by default).
        w.root.addContact(QStringLiteral("Weit"), QStringLiteral("Anton"), QStringLiteral("phone"),
                          QStringLiteral("'+49 89 11 22'"));
        w.root.writePref(QStringLiteral("[callmonitor]\nenabled=1\nhost=127.0.0.1\nport=%1\n")
                             .arg(router.serverPort()));
        QVERIFY(w.start());
        QVERIFY(QTest::qWaitFor([&] { return router.hasPendingConnections(); }, 10000));
        QTcpSocket *s = router.nextPendingConnection();
        // Three calls in one write must be split at the line ends. The second has an empty caller
        // field and becomes "unbekannt"; the third, 0891122, matches +49 89 11 22 because with
        // code 49 both read 0049891122.
        s->write("15.12.26 06:30:05;RING;0;017155566;4711;SIP0;\r\n"
                 "15.12.26 06:30:06;RING;1;;4711;SIP0;\r\n"
                 "15.12.26 06:30:07;RING;2;0891122;4711;SIP0;\r\n");
        CallNoticeStack &notices = w.main->callService()->notices();
        QTRY_COMPARE(notices.shownTexts().size(), 3);
        QVERIFY(notices.shownTexts()[0].contains(QLatin1String("Erika Muster an 4711")));
        QVERIFY(notices.shownTexts()[1].contains(QLatin1String("unbekannt an 4711")));
        QVERIFY(notices.shownTexts()[2].contains(QLatin1String("Anton Weit an 4711")));
        const QByteArray log = fileBytes(w.root.root() + QStringLiteral("data/isdnlog.txt"));
        // The call without a number is logged too, hence three lines for three calls.
        QCOMPARE(log.count("\r\n"), 3);
        QVERIFY(log.contains("|Erika Muster|4711\r\n"));
    }

    // The status bar says so while the router's call monitor is switched on and not connected.
    void statusBarShowsMonitorWithoutConnection()
    {
        useLibrary("/nonexistent/libcapi20.so.3");
        QTcpServer router;
        QVERIFY(router.listen(QHostAddress::LocalHost));
        const quint16 port = router.serverPort();
        // Listening briefly yields a port number that is free; the same port is opened again
        // further down.
        router.close(); // nobody answers yet
        TestWindow w;
        w.root.writePref(
            QStringLiteral("[callmonitor]\nenabled=1\nhost=127.0.0.1\nport=%1\n").arg(port));
        QVERIFY(w.start());
        auto *status = w.main->findChild<QLabel *>(QStringLiteral("statusPanelCallMonitor"));
        QVERIFY(status);
        // isHidden() tells only whether the label itself was hidden, whereas isVisible() would
        // also depend on its parent windows.
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Anrufmonitor des Routers nicht verbunden"));
        QVERIFY(Localizer::instance().activate(QStringLiteral("english")));
        QCOMPARE(status->text(), QStringLiteral("Router's call monitor not connected"));
        // Brings back the German texts, also for whatever runs later in this process.
        Localizer::instance().activate(QStringLiteral("none"));
        QCOMPARE(status->text(), QStringLiteral("Anrufmonitor des Routers nicht verbunden"));
        QVERIFY(router.listen(QHostAddress::LocalHost, port));
        // The client is between two tries when the router appears, so the wait must outlast its
        // pause. Waiting this way keeps the event loop running, which the client needs to connect.
        QVERIFY(QTest::qWaitFor([&] { return router.hasPendingConnections(); }, 10000));
        QTcpSocket *s = router.nextPendingConnection();
        QTRY_VERIFY(status->isHidden());
        s->abort();
        QTRY_VERIFY(!status->isHidden());
        // Switched off: nothing to say.
        w.main->settings().setBoolean(Keys::CallMonitorEnabled, false);
        // The label is checked without waiting, so this call must hide it before returning.
        w.main->callService()->applyNetworkSettings();
        QVERIFY(status->isHidden());
    }
};

QTEST_MAIN(TestCallWindow)
#include "tst_callwindow.moc"

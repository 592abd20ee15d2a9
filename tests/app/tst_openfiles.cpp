/*
 * Covers the way of a file from a second program start into the window already running. The second
 * process finds the first by a socket name derived from the data root, hands over its file names
 * and exits; SingleInstance then emits received(), which is connected to Tmain::openFiles, and
 * import wizards open one after another. The test process plays the running program itself, so
 * listen() must succeed before the second start and the event loop must turn while that process
 * lives.
 */
#include "app/mainForm.h"
#include "base/dialogs.h"
#include "exchange/importForm.h"
#include "platform/singleInstance.h"
#include "store/dataModul.h"
#include "testWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Gives the absolute path, the form the wizard's file field is compared with, or an empty string
// when the file cannot be opened. The bytes are flushed as f goes out of scope, before the caller
// passes the name on.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return QFileInfo(name).absoluteFilePath();
}

// Counts only a visible wizard, so a rejected one that still exists as a child is passed over. The
// result can be null until the event loop has run; wait with QTRY_VERIFY before using it.
Timport *openWizard(const Tmain &main)
{
    for (Timport *wizard : main.findChildren<Timport *>())
        if (wizard->isVisible())
            return wizard;
    return nullptr;
}

// The window's program on the same root, as the file manager starts it for a file; its exit
// code, or -1 when it did not end (it opened a second window).
int startAgain(const QString &root, const QStringList &files)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the second program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // The root must be the one the listening instance was built with, because the socket name is
    // derived from it.
    p.start(QStringLiteral(CRVP_PROGRAM), QStringList{QStringLiteral("--data-root"), root} + files);
    // The running instance answers from this event loop.
    (void)QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 30000);
    // Still running after 30 seconds: it is ended and waited for, so that p is not destroyed with
    // a live process.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1 too.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

class TestOpenFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setTestMode(true); }
    void serverNamePerDataRoot();
    void secondStartHandsTheFileOver_data();
    void secondStartHandsTheFileOver();
    void secondStartWithoutFilesOnlyRaises();
    void filesOneWizardAfterAnother();
    void strangerIsNotHeard();
};

void TestOpenFiles::serverNamePerDataRoot()
{
    QTemporaryDir a;
    QTemporaryDir b;
    QCOMPARE(SingleInstance::serverName(a.path()),
             SingleInstance::serverName(a.path() + QStringLiteral("/./")));
    // The folder is made first, so that "/sub/.." is a path that exists on the disk.
    QVERIFY(QDir(a.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(SingleInstance::serverName(a.path()),
             SingleInstance::serverName(a.path() + QStringLiteral("/sub/..")));
    // Different data roots need different names, or a program on one would take the files meant
    // for the other.
    QVERIFY(SingleInstance::serverName(a.path()) != SingleInstance::serverName(b.path()));
}

void TestOpenFiles::secondStartHandsTheFileOver_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("vCard");
    // The file name has an umlaut and a space, so it must survive both the command line and the
    // socket. The ü in the content is written as its two UTF-8 bytes.
    QTest::newRow("vcf") << QStringLiteral("Müller Kontakt.vcf")
                         << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xc3\xbcller;Hans;;;\r\n"
                                       "END:VCARD\r\n")
                         << true;
    QTest::newRow("csv") << QStringLiteral("liste.csv") << QByteArray("Name;Vorname\nMeier;Anna\n")
                         << false;
}

void TestOpenFiles::secondStartHandsTheFileOver()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, vCard);
    TestWindow w;
    QVERIFY(w.start());
    SingleInstance instance(w.root.root());
    QVERIFY2(instance.listen(), qPrintable(instance.error()));
    // Connected before the second start, since received() may be emitted while startAgain() is
    // still waiting.
    connect(&instance, &SingleInstance::received, w.main.get(), &Tmain::openFiles);
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(name), bytes);

    QCOMPARE(startAgain(w.root.root(), {file}), 0);
    QTRY_VERIFY(openWizard(*w.main));
    Timport *wizard = openWizard(*w.main);
    QCOMPARE(wizard->page(), 1);
    // The file's kind selects the import type and the field that carries its name: RadioButton3
    // with AdvFileNameEdit2 for a vCard, otherwise RadioButton2 with AdvFileNameEdit1.
    QCOMPARE(control<QRadioButton>(wizard, vCard ? "RadioButton3" : "RadioButton2")->isChecked(),
             true);
    QCOMPARE(control<QLineEdit>(wizard, vCard ? "AdvFileNameEdit2" : "AdvFileNameEdit1")->text(),
             file);
    if (!vCard) // the file's separator, as choosing the file proposes it
        QCOMPARE(control<QLineEdit>(wizard, "Edit1")->text(), QStringLiteral(";"));
    wizard->reject();
    QTRY_VERIFY(!openWizard(*w.main));
    QVERIFY(w.close());
}

void TestOpenFiles::secondStartWithoutFilesOnlyRaises()
{
    TestWindow w;
    QVERIFY(w.start());
    SingleInstance instance(w.root.root());
    QVERIFY(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::received);
    connect(&instance, &SingleInstance::received, w.main.get(), &Tmain::openFiles);
    QCOMPARE(startAgain(w.root.root(), {}), 0);
    // A start without files still emits received() once, with an empty list, and openFiles() must
    // make no wizard of it, not even a hidden one.
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toStringList(), QStringList());
    // The wizard would have opened as the files arrived.
    QVERIFY(!openWizard(*w.main));
    QVERIFY(w.main->findChildren<Timport *>().isEmpty());
    QVERIFY(w.close());
}

void TestOpenFiles::filesOneWizardAfterAnother()
{
    TestWindow w;
    QVERIFY(w.start());
    QTemporaryDir dir;
    const QString first = writeFile(dir.filePath(QStringLiteral("a.csv")), "Name\nA\n");
    const QString second = writeFile(dir.filePath(QStringLiteral("b.vcf")),
                                     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:B;;;;\r\nEND:VCARD\r\n");
    w.main->openFiles({first, second});
    QTRY_VERIFY(openWizard(*w.main));
    // One Timport although two files were passed: the second waits until the first wizard is
    // closed.
    QCOMPARE(w.main->findChildren<Timport *>().size(), 1);
    QCOMPARE(control<QLineEdit>(openWizard(*w.main), "AdvFileNameEdit1")->text(), first);
    openWizard(*w.main)->reject();
    // Between the two wizards openWizard() is null for a while; the && keeps control() from being
    // called on it. The wizard is looked up anew each time, as the first may be gone.
    QTRY_VERIFY(openWizard(*w.main) &&
                control<QLineEdit>(openWizard(*w.main), "AdvFileNameEdit2")->text() == second);
    openWizard(*w.main)->reject();
    QTRY_VERIFY(!openWizard(*w.main));
    QVERIFY(w.close());
}

void TestOpenFiles::strangerIsNotHeard()
{
    // Something else that connects to the socket and writes is cut off, not obeyed.
    QTemporaryDir root;
    SingleInstance instance(root.path());
    QVERIFY(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::received);
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverName(root.path()));
    // Both ends live in this thread. The waits drive the client only; the server gets its turn in
    // the QTRY_COMPARE below.
    QVERIFY(socket.waitForConnected(3000));
    // Twelve bytes, four from the escapes and eight from the text. The length is passed because
    // the leading zero would end a C string.
    socket.write(QByteArray("\x00\x00\x00\x08hello!!!", 12));
    QVERIFY(socket.waitForBytesWritten(3000));
    // The signal is counted only after the cut, when the server has dealt with the bytes.
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.size(), 0);
}

QTEST_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"

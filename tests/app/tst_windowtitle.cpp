#include "testWindow.h"

#include "app/mainForm.h"
#include "base/application.h"
#include "base/dialogs.h"
#include "store/dataModul.h"

#include <QProcess>
#include <QtTest>

// What the window system shows as the main window's title, read back from the X server.
class TestWindowTitle : public QObject
{
    Q_OBJECT

    static QString xprop(const QWidget *window)
    {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_NET_WM_NAME")});
        if (!p.waitForFinished(10000))
            return QStringLiteral("xprop did not answer");
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display (run under xvfb-run with -platform xcb)");
        Dialogs::setTestMode(true);
    }

    void titleIsExactlyTheProgramsText()
    {
        TestWindow window;
        window.root.addContact(QStringLiteral("Adler"), QStringLiteral("Anna"));
        QVERIFY(window.start());
        Tmain *main = window.main.get();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        const QString expected = QStringLiteral("Corvina pro - Anna Adler");
        QCOMPARE(main->windowTitle(), expected);
        // The name window managers show (Qt keeps the legacy WM_NAME at the first title).
        const QString net =
            QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"") + expected + QLatin1Char('"');
        QString shown;
        QTRY_VERIFY2_WITH_TIMEOUT((shown = xprop(main)).split(QLatin1Char('\n')).contains(net),
                                  qPrintable(shown), 5000);
    }
};

int main(int argc, char *argv[])
{
    // The program's own application object, set up as the program sets it up.
    Application app(argc, argv);
    TestWindowTitle test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowtitle.moc"

/*
 * Drives the backup wizard of a running main window through its named controls and checks what the
 * steps leave on disk, in the database connection and in pref.ini. The wizard tests call prepare()
 * and then open(), which takes the database offline, work the pages and close. Closing reconnects
 * the database unless the chosen archive calls for a restart. Archives come from the wizard or
 * from Backup::createBackup(), and setComment() rewrites their zip comment, which decides how the
 * wizard treats them.
 */
#include "app/mainForm.h"
#include "backup/backupArchive.h"
#include "backup/dbbackupForm.h"
#include "base/dialogs.h"
#include "base/iniFile.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "testWindow.h"

#include <QAction>
#include <QDir>
#include <QtTest>
#include <QtWidgets>

#include <zip.h>

namespace {
// Reads pref.ini through a new IniFile, so the answer comes from the disk and not from values the
// program holds. The default is a text no folder in these tests equals, so a missing key fails the
// comparison.
QString prefValue(const QString &prefIni, const QString &key)
{
    return IniFile(prefIni).readString(QStringLiteral("program"), key, QStringLiteral("<none>"));
}

// Gives an archive another comment.
void setComment(const QString &archive, const QByteArray &comment)
{
    int code = 0;
    // Flags of 0 open an existing archive and never create one, so a wrong path ends at the next
    // check.
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), 0, &code);
    QVERIFY(za);
    zip_set_archive_comment(za, comment.constData(), zip_uint16_t(comment.size()));
    // libzip writes the change only while closing, so the new comment is in the file only once
    // this succeeds.
    QCOMPARE(zip_close(za), 0);
}
} // namespace

class TestDbbackup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }
    void menuItem();
    void backupAndRestore();
    void previousGenerationAsksForRestart();
    void invalidArchiveIsRefused();
};

void TestDbbackup::menuItem()
{
    TestWindow w;
    QVERIFY(w.start());
    QAction *item = w.main->action(QStringLiteral("menuItemBackup"));
    QVERIFY(item->isEnabled());
    QCOMPARE(item->shortcut(), QKeySequence(Qt::Key_F9));
    QVERIFY(w.main->action(QStringLiteral("menuItemSqlManager"))->isEnabled());
}

void TestDbbackup::backupAndRestore()
{
    TestWindow w;
    w.root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    QVERIFY(w.start());
    // The check at the end that no dialog was shown counts from here on.
    Dialogs::clearShown(); // the upgrade's messages
    ContactList *list = w.main->contactList();
    QCOMPARE(list->count(), 1);
    QTemporaryDir target;
    // The folder does not exist yet; the zip found in it later shows that the backup creates it.
    const QString folder = target.filePath(QStringLiteral("backups"));

    Tdbbackup wizard(w.main.get());
    QVERIFY(wizard.prepare(list));
    wizard.open();
    QVERIFY(!w.data->isConnected());
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentIndex(), 0);
    // Nothing happens without a folder.
    control<QPushButton>(&wizard, "Button1")->click();
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentWidget(),
             control<QWidget>(&wizard, "TabSheetBackup"));
    control<QPushButton>(&wizard, "Button3")->click();
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentWidget(),
             control<QWidget>(&wizard, "TabSheetBackup"));
    control<QLineEdit>(&wizard, "AdvDirectoryEdit1")->setText(folder);
    control<QPushButton>(&wizard, "Button3")->click();
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentWidget(),
             control<QWidget>(&wizard, "TabSheetStatus"));
    const QStringList made = QDir(folder).entryList({QStringLiteral("*.zip")});
    QCOMPARE(made.size(), 1);
    QCOMPARE(control<QLabel>(&wizard, "Label6")->text(),
             QStringLiteral("Sicherung %1 erfolgreich erstellt").arg(made.first()));
    QCOMPARE(control<QProgressBar>(&wizard, "ProgressBar1")->value(), 100);
    QVERIFY(control<QPushButton>(&wizard, "Button4")->isEnabled());
    control<QPushButton>(&wizard, "Button4")->click();
    // Closed: reconnected, the folder stored, the bar back at 0.
    QVERIFY(w.data->isConnected());
    QCOMPARE(list->count(), 1);
    QCOMPARE(prefValue(w.root.prefIni(), QStringLiteral("backup")), folder);
    QCOMPARE(control<QProgressBar>(&wizard, "ProgressBar1")->value(), 0);

    // More contacts, then the restore of the archive made before.
    w.root.addContact(QStringLiteral("Weber"), QStringLiteral("Jens"));
    // The contact went in through w.root, not through the list, so the list reconnects before it
    // is counted: 2 now. The archive holds only Schmidt, so a count of 1 after the restore proves
    // that the old data is back.
    QVERIFY(list->reconnect());
    QCOMPARE(list->count(), 2);
    QVERIFY(wizard.prepare(list));
    wizard.open();
    QCOMPARE(control<QLineEdit>(&wizard, "AdvDirectoryEdit1")->text(), folder);
    control<QRadioButton>(&wizard, "RadioButton2")->setChecked(true);
    control<QPushButton>(&wizard, "Button1")->click();
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentWidget(),
             control<QWidget>(&wizard, "TabSheetRestore"));
    control<QLineEdit>(&wizard, "AdvFileNameEdit1")->setText(QDir(folder).filePath(made.first()));
    QVERIFY(wizard.checkArchive());
    // isVisibleTo() asks about the label and its parents below the wizard, so the page holding the
    // label must be the current one.
    QVERIFY(control<QLabel>(&wizard, "HtmlLabelVersionWarning")->isVisibleTo(&wizard));
    QVERIFY(control<QLabel>(&wizard, "HtmlLabelVersionWarning")
                ->text()
                .contains(QStringLiteral("href=")));
    // Another folder typed meanwhile: it goes into the restored pref.ini on closing.
    const QString other = target.filePath(QStringLiteral("other"));
    control<QLineEdit>(&wizard, "AdvDirectoryEdit1")->setText(other);
    control<QPushButton>(&wizard, "Button2")->click();
    QCOMPARE(control<QLabel>(&wizard, "Label6")->text(),
             QStringLiteral("Sicherung %1 erfolgreich wiederhergestellt").arg(made.first()));
    QVERIFY(QFile::exists(w.root.folders().data + QStringLiteral("crvp.bak")));
    wizard.close();
    QVERIFY(!wizard.prestart());
    QVERIFY(w.data->isConnected());
    QCOMPARE(list->count(), 1);
    QCOMPARE(prefValue(w.root.prefIni(), QStringLiteral("backup")), other);
    QCOMPARE(Dialogs::shown().size(), 0);
}

// An archive whose comment is just crvp counts as the 2.x generation. Choosing it is enough for
// checkArchive() to set the demand for a restart; close() then leaves the database disconnected
// and shows the message, unlike the other two wizard tests, where closing reconnects.
void TestDbbackup::previousGenerationAsksForRestart()
{
    TestWindow w;
    QVERIFY(w.start());
    QTemporaryDir target;
    QString archive, error;
    QVERIFY(Backup::createBackup(w.root.folders().data, target.path(), QDateTime::currentDateTime(),
                                 &archive, &error));
    setComment(archive, "crvp");
    Tdbbackup wizard(w.main.get());
    QVERIFY(wizard.prepare(w.main->contactList()));
    wizard.open();
    control<QLineEdit>(&wizard, "AdvFileNameEdit1")->setText(archive);
    // Only chosen, not restored: the restart is asked for all the same.
    QVERIFY(wizard.checkArchive());
    QVERIFY(control<QLabel>(&wizard, "HtmlLabelVersionWarning")
                ->text()
                .contains(QStringLiteral("(2.x)")));
    wizard.close();
    QVERIFY(wizard.prestart());
    QVERIFY(!w.data->isConnected());
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte starten Sie das Programm umgehend neu!"));
}

void TestDbbackup::invalidArchiveIsRefused()
{
    TestWindow w;
    QVERIFY(w.start());
    QTemporaryDir target;
    QString archive, error;
    QVERIFY(Backup::createBackup(w.root.folders().data, target.path(), QDateTime::currentDateTime(),
                                 &archive, &error));
    // With length 0 the archive has no comment left, though its contents are still a full backup;
    // the refusal therefore rests on the comment alone.
    setComment(archive, "");
    Tdbbackup wizard(w.main.get());
    QVERIFY(wizard.prepare(w.main->contactList()));
    wizard.open();
    control<QLineEdit>(&wizard, "AdvFileNameEdit1")->setText(archive);
    // click() needs an enabled button, not a visible one, so the restore is tried straight from
    // TabSheetStart, and the refusal must leave that page current.
    control<QPushButton>(&wizard, "Button2")->click();
    QCOMPARE(Dialogs::lastText(),
             QStringLiteral("Das gewählte Archiv ist keine gültige Corvina pro Sicherung!"));
    QVERIFY(control<QLineEdit>(&wizard, "AdvFileNameEdit1")->text().isEmpty());
    QCOMPARE(control<QStackedWidget>(&wizard, "PageControl1")->currentWidget(),
             control<QWidget>(&wizard, "TabSheetStart"));
    // A successful restore leaves crvp.bak behind, so its absence shows that the refusal came
    // before that step.
    QVERIFY(!QFile::exists(w.root.folders().data + QStringLiteral("crvp.bak")));
    wizard.close();
    QVERIFY(w.data->isConnected());
}

QTEST_MAIN(TestDbbackup)
#include "tst_dbbackup.moc"

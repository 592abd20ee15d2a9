#include "backup/backupArchive.h"
#include "backup/dbbackupForm.h"
#include "shell/dialogs.h"
#include "shell/iniFile.h"
#include "shell/mainForm.h"
#include "store/contactList.h"
#include "store/dataModul.h"
#include "testDataRoot.h"
#include "ui_dbbackupForm.h"

#include <QAction>
#include <QDir>
#include <QtTest>

#include <zip.h>

namespace {
QString prefValue(const QString &prefIni, const QString &key)
{
    return IniFile(prefIni).readString(QStringLiteral("program"), key, QStringLiteral("<none>"));
}

// Gives an archive another comment.
void setComment(const QString &archive, const QByteArray &comment)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), 0, &code);
    QVERIFY(za);
    zip_set_archive_comment(za, comment.constData(), zip_uint16_t(comment.size()));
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
    Dialogs::clearShown(); // the upgrade's messages
    ContactList *list = w.main->contactList();
    QCOMPARE(list->count(), 1);
    QTemporaryDir target;
    const QString folder = target.filePath(QStringLiteral("backups"));

    Tdbbackup wizard(w.main.get());
    Ui::Tdbbackup *ui = wizard.ui();
    QVERIFY(wizard.prepare(list));
    wizard.open();
    QVERIFY(!w.data->isConnected());
    QCOMPARE(ui->PageControl1->currentIndex(), 0);
    // Nothing happens without a folder.
    ui->Button1->click();
    QCOMPARE(ui->PageControl1->currentWidget(), ui->TabSheetBackup);
    ui->Button3->click();
    QCOMPARE(ui->PageControl1->currentWidget(), ui->TabSheetBackup);
    ui->AdvDirectoryEdit1->setText(folder);
    ui->Button3->click();
    QCOMPARE(ui->PageControl1->currentWidget(), ui->TabSheetStatus);
    const QStringList made = QDir(folder).entryList({QStringLiteral("*.zip")});
    QCOMPARE(made.size(), 1);
    QCOMPARE(ui->Label6->text(),
             QStringLiteral("Sicherung %1 erfolgreich erstellt").arg(made.first()));
    QCOMPARE(ui->ProgressBar1->value(), 100);
    QVERIFY(ui->Button4->isEnabled());
    ui->Button4->click();
    // Closed: reconnected, the folder stored, the bar back at 0.
    QVERIFY(w.data->isConnected());
    QCOMPARE(list->count(), 1);
    QCOMPARE(prefValue(w.root.prefIni(), QStringLiteral("backup")), folder);
    QCOMPARE(ui->ProgressBar1->value(), 0);

    // More contacts, then the restore of the archive made before.
    w.root.addContact(QStringLiteral("Weber"), QStringLiteral("Jens"));
    QVERIFY(list->reconnect());
    QCOMPARE(list->count(), 2);
    QVERIFY(wizard.prepare(list));
    wizard.open();
    QCOMPARE(ui->AdvDirectoryEdit1->text(), folder);
    ui->RadioButton2->setChecked(true);
    ui->Button1->click();
    QCOMPARE(ui->PageControl1->currentWidget(), ui->TabSheetRestore);
    ui->AdvFileNameEdit1->setText(QDir(folder).filePath(made.first()));
    QVERIFY(wizard.checkArchive());
    QVERIFY(ui->HtmlLabelVersionWarning->isVisibleTo(&wizard));
    QVERIFY(ui->HtmlLabelVersionWarning->text().contains(QStringLiteral("href=")));
    // Another folder typed meanwhile: it goes into the restored pref.ini on closing.
    const QString other = target.filePath(QStringLiteral("other"));
    ui->AdvDirectoryEdit1->setText(other);
    ui->Button2->click();
    QCOMPARE(ui->Label6->text(),
             QStringLiteral("Sicherung %1 erfolgreich wiederhergestellt").arg(made.first()));
    QVERIFY(QFile::exists(w.root.folders().data + QStringLiteral("crvp.bak")));
    wizard.close();
    QVERIFY(!wizard.prestart());
    QVERIFY(w.data->isConnected());
    QCOMPARE(list->count(), 1);
    QCOMPARE(prefValue(w.root.prefIni(), QStringLiteral("backup")), other);
    QCOMPARE(Dialogs::shown().size(), 0);
}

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
    wizard.ui()->AdvFileNameEdit1->setText(archive);
    // Only chosen, not restored: the restart is asked for all the same.
    QVERIFY(wizard.checkArchive());
    QVERIFY(wizard.ui()->HtmlLabelVersionWarning->text().contains(QStringLiteral("(2.x)")));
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
    setComment(archive, "");
    Tdbbackup wizard(w.main.get());
    QVERIFY(wizard.prepare(w.main->contactList()));
    wizard.open();
    wizard.ui()->AdvFileNameEdit1->setText(archive);
    wizard.ui()->Button2->click();
    QCOMPARE(Dialogs::lastText(),
             QStringLiteral("Das gewählte Archiv ist keine gültige Corvina pro Sicherung!"));
    QVERIFY(wizard.ui()->AdvFileNameEdit1->text().isEmpty());
    QCOMPARE(wizard.ui()->PageControl1->currentWidget(), wizard.ui()->TabSheetStart);
    QVERIFY(!QFile::exists(w.root.folders().data + QStringLiteral("crvp.bak")));
    wizard.close();
    QVERIFY(w.data->isConnected());
}

QTEST_MAIN(TestDbbackup)
#include "tst_dbbackup.moc"

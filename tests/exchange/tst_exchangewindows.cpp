#include "base/dialogs.h"
#include "base/settings.h"
#include "exchange/exportForm.h"
#include "exchange/importForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "testDataRoot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {
template <typename W> W *child(QWidget *w, const QString &name)
{
    W *c = w->findChild<W *>(name);
    if (!c)
        qFatal("no child %s", qPrintable(name));
    return c;
}

void click(QWidget *w, const char *name)
{
    child<QPushButton>(w, QString::fromLatin1(name))->click();
}
} // namespace

class TestExchangeWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Dialogs::setTestMode(true); }
    void init() { Dialogs::clearShown(); }
    void importWizardRunsThroughItsPages();
    void importWizardStoresAPendingEditFirst();
    void exporterWritesTheListAndKeepsItsSlots();
};

void TestExchangeWindows::importWizardRunsThroughItsPages()
{
    TestStore store;
    store.root.execSql(QStringLiteral("INSERT INTO groups (parent,treelevel,name) VALUES "
                                      "(0,0,'Kunden')"));
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    const int before = list.count();
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBFVorname;Nachname;Ort\r\nEva;Kr\xC3\xBCger;\"Bonn; Beuel\"\r\n"
                "Max;Mustermann;Essen\r\n");
    }
    Timport wizard(&list);
    // Without the mail program the choice is offered disabled and says why.
    auto *outlook = child<QRadioButton>(&wizard, QStringLiteral("RadioButton1"));
    QVERIFY(!outlook->isEnabled());
    QVERIFY(!outlook->toolTip().isEmpty());

    click(&wizard, "Button1");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Bitte geben Sie eine Datei an!"));
    QCOMPARE(wizard.page(), 1);

    auto *file = child<QLineEdit>(&wizard, QStringLiteral("AdvFileNameEdit1"));
    file->setText(csv);
    Q_EMIT file->editingFinished();
    // The separator and the enclosing quotes are proposed from the file.
    QCOMPARE(child<QLineEdit>(&wizard, QStringLiteral("Edit1"))->text(), QStringLiteral(";"));
    QVERIFY(child<QCheckBox>(&wizard, QStringLiteral("CheckBox1"))->isChecked());
    click(&wizard, "Button1");
    QCOMPARE(wizard.page(), 3);
    auto *tree = child<QTreeWidget>(&wizard, QStringLiteral("grouptree"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    click(&wizard, "Button3");
    QCOMPARE(wizard.page(), 2);
    // The header line is mapped and skipped.
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox1"))->currentIndex(), 2);
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox2"))->currentIndex(), 1);
    QCOMPARE(child<QComboBox>(&wizard, QStringLiteral("ComboBox3"))->currentIndex(), 8);
    QVERIFY(child<QCheckBox>(&wizard, QStringLiteral("CheckBoxIgnoreFirstRow"))->isChecked());
    child<QComboBox>(&wizard, QStringLiteral("ComboBox3"))->setCurrentIndex(29);
    click(&wizard, "Button5");
    QCOMPARE(wizard.page(), 4);
    QCOMPARE(settings.text(Keys::Icb).left(9), QStringLiteral("0,2,1,29,"));
    click(&wizard, "buttonImport");
    QCOMPARE(Dialogs::lastText(), QStringLiteral("Der Import der Adressen war erfolgreich. Die "
                                                 "Kontakte wurden erfolgreich kategorisiert."));
    QCOMPARE(list.count(), before + 2);
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT memo FROM contacts WHERE lastname='Krüger'")),
             QVariant(QStringLiteral("Bonn; Beuel")));
    QCOMPARE(
        queryValue(store.root.database(), QStringLiteral("SELECT count(*) FROM contact2group")),
        QVariant(2));
}

void TestExchangeWindows::importWizardStoresAPendingEditFirst()
{
    TestStore store;
    const int id = store.root.addContact(QStringLiteral("Schmidt"), QStringLiteral("Anna"));
    Settings settings(store.root.prefIni());
    ContactList list(store.data.get(), &settings);
    list.showAll();
    QVERIFY(list.model()->setData(
        list.model()->index(0, ContactsModel::columnOf(QStringLiteral("lastname"))),
        QStringLiteral("Schmitt")));
    QVERIFY(list.hasPending());
    Timport wizard(&list);
    // Cancelling the question keeps the edit pending and opens no wizard.
    Dialogs::setNextAnswer(QMessageBox::Cancel);
    QCOMPARE(wizard.showWizard(), int(QDialog::Rejected));
    QVERIFY(list.hasPending());
    Dialogs::setNextAnswer(QMessageBox::Yes);
    QTimer::singleShot(0, &wizard, &QDialog::reject);
    wizard.showWizard();
    QVERIFY(!list.hasPending());
    QCOMPARE(queryValue(store.root.database(),
                        QStringLiteral("SELECT lastname FROM contacts WHERE id=%1").arg(id)),
             QVariant(QStringLiteral("Schmitt")));
}

void TestExchangeWindows::exporterWritesTheListAndKeepsItsSlots()
{
    TestStore store;
    store.root.addContact(QStringLiteral("Zander"), QStringLiteral("Ute"));
    store.root.addContact(QStringLiteral("Albers"), QStringLiteral("Jan"));
    Settings settings(store.root.prefIni());
    settings.setInteger(Keys::OutEncoding, 5);
    ContactList list(store.data.get(), &settings);
    list.showAll();
    QTemporaryDir dir;
    {
        Texporter exporter(&list);
        exporter.initAll();
        QCOMPARE(child<QComboBox>(&exporter, QStringLiteral("ComboBox31"))->currentText(),
                 QStringLiteral("UTF-8"));
        click(&exporter, "buttonExport");
        QCOMPARE(Dialogs::lastText(),
                 QStringLiteral("Bitte wählen Sie mindestens ein Datenfeld aus."));
        child<QComboBox>(&exporter, QStringLiteral("ComboBox1"))->setCurrentIndex(1);
        child<QComboBox>(&exporter, QStringLiteral("ComboBox3"))->setCurrentIndex(2);
        Dialogs::setNextFileName(dir.filePath(QStringLiteral("liste")));
        click(&exporter, "buttonExport");
        QCOMPARE(Dialogs::lastText(), QStringLiteral("Datensätze wurden exportiert."));
    }
    QFile f(dir.filePath(QStringLiteral("liste.csv")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("\xEF\xBB\xBFName;Vorname;\r\nAlbers;;Jan;"));
    QCOMPARE(settings.text(Keys::ExportPath), dir.path());
    // The slots survive the window: a new one offers them again.
    Settings reread(store.root.prefIni());
    QVERIFY(reread.text(Keys::Ecb).startsWith(QStringLiteral("0,1,0,2,0,")));
    ContactList again(store.data.get(), &reread);
    Texporter second(&again);
    second.initAll();
    QCOMPARE(child<QComboBox>(&second, QStringLiteral("ComboBox3"))->currentIndex(), 2);
}

QTEST_MAIN(TestExchangeWindows)
#include "tst_exchangewindows.moc"

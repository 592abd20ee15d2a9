#pragma once

#include "delimitedText.h"

#include <QDialog>
#include <QList>

#include <memory>

class ContactList;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
namespace Ui {
class Timport;
}

// The import wizard (its pages in importForm.ui): a text file (source and dialect, groups, mapping,
// import), a vCard file or the mail program's contacts. The mapping has a row per column of the
// file (at least 30): rows 1 .. 30 are the preview labels Label1 .. Label30 and the lists ComboBox1
// .. ComboBox30, further rows ColumnLabel31 / ColumnCombo31 on.
class Timport : public QDialog
{
    Q_OBJECT
public:
    explicit Timport(ContactList *list, QWidget *parent = nullptr);
    ~Timport() override;

    // Resets the mapping, the preview and the first page, and shows the window modally.
    int showWizard();
    // Shows the wizard without waiting for it, on the file (a vCard or a text file, told apart
    // by content) as if it had been chosen on the first page. Returns false when a contact
    // being edited could not be stored first (the wizard is not shown).
    bool openFile(const QString &fileName);

    // The page the wizard shows: 1 to 4 as the sheets AdvTabSheet1 .. AdvTabSheet4.
    int page() const;
    const DelimitedFile &importList() const { return m_file; }

protected:
    // The mapping lists name the free fields from the settings: they are composed again in the new
    // language, keeping what is chosen.
    void changeEvent(QEvent *event) override;

private:
    void Button1Click();
    void Button3Click();
    void Button5Click();
    void buttonImportClick();
    void buttonCancelClick();
    void fileChosen();
    void browse(QLineEdit *edit, const QString &filter);
    void showDataset(int index);
    void importTextFile();
    void importVCard();
    void importMailProgram();
    void setPage(int page);
    // The first page, empty; false when a contact being edited could not be stored.
    bool prepare();
    QChar separator() const;
    // Makes the mapping offer `columns` rows (at least 30): one per column of the file.
    void setRowCount(int columns);
    void done(int result) override;

    ContactList *m_list;
    std::unique_ptr<Ui::Timport> m_ui;
    DelimitedFile m_file;
    int m_currentDataset = 0;
    int m_maxDataset = -1;
    bool m_running = false;
    bool m_cancel = false;
    QList<int> m_proposal;

    QStackedWidget *m_pages;
    QRadioButton *m_outlook, *m_text, *m_vcard;
    QLineEdit *m_fileName, *m_vcardName, *m_separator;
    QComboBox *m_encoding;
    QCheckBox *m_quoted, *m_ignoreFirst;
    QTreeWidget *m_groups;
    QGridLayout *m_mappingGrid;
    QList<QLabel *> m_labels;
    QList<QComboBox *> m_combos;
    QLabel *m_total, *m_counter, *m_action;
    QProgressBar *m_progress;
    QPushButton *m_import, *m_cancelButton;
};

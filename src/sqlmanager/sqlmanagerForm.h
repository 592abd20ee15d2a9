#pragma once

#include <QDialog>
#include <QSyntaxHighlighter>

class ContactList;
class QLabel;
class QPlainTextEdit;
class QTableView;
class QToolButton;
class SqlResultModel;
class SqlRunner;

// Colours SQL key words, texts in quotes, numbers and comments.
class SqlHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit SqlHighlighter(QTextDocument *document);

protected:
    void highlightBlock(const QString &text) override;
};

// The SQL manager: a statement typed or loaded is run on the database and its result shown in
// the grid, which the user can export. Statements run on a connection of their own in the
// background; "Abbrechen" interrupts one that takes long. Changes to the contacts show in the
// contact list when the window closes.
class Tsqlmanager : public QDialog
{
    Q_OBJECT
public:
    explicit Tsqlmanager(ContactList *list, QWidget *parent = nullptr);
    ~Tsqlmanager() override;

    // "Ausführen": runs the editor's text; the grid shows the result when finished().
    void ToolButton1Click();
    void cancelClick();
    // "Öffnen", "Speichern", "Exportieren" with the file dialogs.
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton6Click();
    // Empties the grid and status panel 0.
    void ClearSQL();

    bool isRunning() const;
    // Waits for a running statement (tests).
    void waitForStatement();
    QPlainTextEdit *editor() const { return m_editor; }
    QTableView *grid() const { return m_grid; }
    SqlResultModel *resultModel() const { return m_model; }
    QString statusText() const;

    void done(int result) override;

Q_SIGNALS:
    void statementFinished(bool ok);

private:
    void statementDone(bool ok, const QString &error);
    void setRunning(bool running);

    ContactList *m_list;
    SqlRunner *m_runner = nullptr;
    SqlResultModel *m_model = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QTableView *m_grid = nullptr;
    QLabel *m_panel0 = nullptr;
    QToolButton *m_run = nullptr;
    QToolButton *m_cancel = nullptr;
};

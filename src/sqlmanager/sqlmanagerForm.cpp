/*
 * Builds a dialog in which an SQL statement is typed or loaded from a file, run by a SqlRunner,
 * and its rows shown in a grid and exported. Running first stores pending contact edits, then
 * hands the editor's text to the runner and flips the buttons; control returns through the
 * runner's finished signal to statementDone(), which copies the result into the model or reports
 * the error. The exports read the model's copy, not the runner. File handlers signal failure by
 * throwing std::runtime_error, so their button connections go through guarded(). Closing and
 * destroying the dialog both cancel the runner and wait for it.
 */
#include "sqlmanagerForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "sqlRunner.h"
#include "store/contactList.h"
#include "store/dataModul.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Shared by the open and save dialogs. ToolButton4Click() compares the chosen filter with the text
// entry, so both places must use the same translation key and default text.
QString statementFilter()
{
    return translate("stringSqlFiles", "SQL-Abfragen (*.sql)") + QStringLiteral(";;") +
           translate("stringTextFiles", "Textdateien (*.txt)");
}
} // namespace

SqlHighlighter::SqlHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) {}

// Each pattern runs over the whole line and later formats overwrite earlier ones, so the order of
// the list below decides what wins.
void SqlHighlighter::highlightBlock(const QString &text)
{
    // Static, so the patterns are compiled once and not for each line. The word boundaries keep
    // ORDER from matching inside "orders".
    static const QRegularExpression keywords(
        QStringLiteral("\\b(SELECT|FROM|WHERE|AND|OR|NOT|INSERT|INTO|VALUES|UPDATE|SET|DELETE|"
                       "CREATE|DROP|ALTER|TABLE|INDEX|VIEW|TRIGGER|ON|JOIN|LEFT|INNER|OUTER|AS|"
                       "ORDER|BY|GROUP|HAVING|LIMIT|OFFSET|DISTINCT|UNION|ALL|IN|IS|NULL|LIKE|"
                       "BETWEEN|CASE|WHEN|THEN|ELSE|END|EXISTS|PRAGMA|BEGIN|COMMIT|ROLLBACK|ASC|"
                       "DESC|PRIMARY|KEY|DEFAULT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // "3.14" is one match, while the 2 in "id2" is none, because no word boundary lies between a
    // letter and a digit.
    static const QRegularExpression numbers(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"));
    // A doubled quote stays inside the text, so 'O''Brien' is one match. The closing quote is
    // optional, which colours a text still being typed up to the end of the line.
    static const QRegularExpression strings(QStringLiteral("'([^']|'')*'?"));
    static const QRegularExpression comments(QStringLiteral("--[^\\n]*"));
    QTextCharFormat keyword;
    keyword.setForeground(QColor(0, 0, 160));
    keyword.setFontWeight(QFont::Bold);
    QTextCharFormat number;
    number.setForeground(QColor(160, 0, 160));
    QTextCharFormat string;
    string.setForeground(QColor(0, 128, 0));
    QTextCharFormat comment;
    comment.setForeground(Qt::gray);
    comment.setFontItalic(true);
    // In 'SELECT 5' the word first turns blue and the digit purple, then the strings pattern
    // paints the whole range green. Moving strings ahead of keywords or numbers would break this.
    for (const auto &[pattern, format] :
         {std::pair{&keywords, keyword}, std::pair{&numbers, number}, std::pair{&strings, string},
          std::pair{&comments, comment}}) {
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
        }
    }
}

// The list is kept as a plain pointer and used until the dialog closes, so it must outlive the
// dialog.
Tsqlmanager::Tsqlmanager(ContactList *list, QWidget *parent) : QDialog(parent), m_list(list)
{
    setObjectName(QStringLiteral("Tsqlmanager"));
    setWindowTitle(QStringLiteral("SQL-Manager"));
    resize(800, 600);
    auto *layout = new QVBoxLayout(this);
    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("ToolBar1"));
    auto button = [&](const char *name, QStyle::StandardPixmap icon, const QString &hint) {
        auto *b = new QToolButton(toolbar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        toolbar->addWidget(b);
        return b;
    };
    m_run = button("ToolButton1", QStyle::SP_MediaPlay, translate("stringRun", "Ausführen"));
    m_cancel =
        button("ToolButtonCancel", QStyle::SP_MediaStop, translate("stringCancel", "Abbrechen"));
    m_cancel->setEnabled(false);
    toolbar->addSeparator();
    auto *open =
        button("ToolButton3", QStyle::SP_DialogOpenButton, translate("stringOpen", "Öffnen"));
    auto *save =
        button("ToolButton4", QStyle::SP_DialogSaveButton, translate("stringSave", "Speichern"));
    toolbar->addSeparator();
    auto *exportButton =
        button("ToolButton6", QStyle::SP_ArrowRight, translate("stringExport", "Exportieren"));
    layout->addWidget(toolbar);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    m_editor = new QPlainTextEdit(splitter);
    m_editor->setObjectName(QStringLiteral("AdvMemo1"));
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The highlighter is not stored because the document becomes its parent and deletes it.
    new SqlHighlighter(m_editor->document());
    m_grid = new QTableView(splitter);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_model = new SqlResultModel(this);
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(splitter, 1);
    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("HTMLStatusBar1"));
    m_panel0 = new QLabel(status);
    m_panel0->setObjectName(QStringLiteral("statusPanel0"));
    status->addWidget(m_panel0);
    layout->addWidget(status);

    m_runner = new SqlRunner(list->data()->databaseFile(), this);
    // On a server store the runner must not use the database file, so it is pointed at the server
    // behind the program's connection.
    if (list->data()->dialect() == SqlDialect::Provider::MariaDB)
        m_runner->useServerOf(list->data()->connection());
    // The dialog is the context object of this connection, which is what lets the destructor cut
    // it with disconnect(this).
    connect(m_runner, &SqlRunner::finished, this,
            [this](bool ok, const QString &error) { statementDone(ok, error); });
    connect(m_run, &QToolButton::clicked, this,
            [this] { guarded(this, [this] { ToolButton1Click(); }); });
    connect(m_cancel, &QToolButton::clicked, this, [this] { cancelClick(); });
    connect(open, &QToolButton::clicked, this,
            [this] { guarded(this, [this] { ToolButton3Click(); }); });
    connect(save, &QToolButton::clicked, this,
            [this] { guarded(this, [this] { ToolButton4Click(); }); });
    connect(exportButton, &QToolButton::clicked, this,
            [this] { guarded(this, [this] { ToolButton6Click(); }); });
}

// The signal is cut first, so that the end of a cancelled statement cannot call statementDone() on
// a dialog being destroyed. The runner is a child object and is deleted only afterwards, when its
// statement has ended.
Tsqlmanager::~Tsqlmanager()
{
    m_runner->disconnect(this);
    m_runner->cancel();
    m_runner->wait();
}

bool Tsqlmanager::isRunning() const
{
    return m_runner->isRunning();
}

QString Tsqlmanager::statusText() const
{
    return m_panel0->text();
}

// Keeps the two buttons opposite to each other. Passing false also blanks the status text, so
// anything to be shown after a statement must be set after this call.
void Tsqlmanager::setRunning(bool running)
{
    m_run->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_panel0->setText(running ? translate("stringSqlRunning", "Die Abfrage läuft ...") : QString());
}

void Tsqlmanager::ClearSQL()
{
    m_model->clear();
    m_panel0->clear();
}

void Tsqlmanager::ToolButton1Click()
{
    // The run button is disabled during a statement, but this method is public and can be called
    // directly.
    if (isRunning())
        return;
    // Emptied before anything can fail, so no old rows stay beside a new statement.
    ClearSQL();
    // A contact being edited is stored first, so that the statement sees it and cannot collide.
    m_list->storePending();
    if (!m_runner->start(m_editor->toPlainText()))
        return;
    // Reached only when the statement really started; otherwise no finished() would follow to
    // switch the buttons back.
    setRunning(true);
}

// Only requests the interruption. The buttons change back in statementDone(), once the runner
// reports the end.
void Tsqlmanager::cancelClick()
{
    m_runner->cancel();
}

void Tsqlmanager::waitForStatement()
{
    m_runner->wait();
}

void Tsqlmanager::statementDone(bool ok, const QString &error)
{
    // Must come before the row count is written, since it clears the same label.
    setRunning(false);
    if (!ok) {
        // The runner's result() still holds the last successful statement after a failure, so it
        // is not copied here.
        m_model->clear();
        Application::reportError(error, QStringLiteral("DbError"), this);
    } else {
        m_model->setResult(m_runner->result());
        const int rows = m_model->rowCount();
        // A statement without rows, such as an update, leaves the label blank instead of showing
        // 0.
        m_panel0->setText(rows > 0 ? QString::number(rows) : QString());
    }
    // Sent last, so that listeners find grid, label and buttons in their final state.
    Q_EMIT statementFinished(ok);
}

void Tsqlmanager::ToolButton3Click()
{
    const QString file = Dialogs::getOpenFileName(this, translate("stringOpen", "Öffnen"),
                                                  QString(), statementFilter());
    if (file.isEmpty())
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(in.errorString().toStdString());
    // A statement file is text of modest size; a larger file is not one.
    if (in.size() > 16 * 1024 * 1024)
        throw std::runtime_error(
            translate("messageSqlFileTooLarge", "Die Datei ist zu groß für eine Abfrage.")
                .toStdString());
    // Editor and grid are touched only after the file has passed the checks, so a failed opening
    // leaves them as they were.
    ClearSQL();
    m_editor->clear();
    m_editor->setPlainText(QString::fromUtf8(in.readAll()));
}

void Tsqlmanager::ToolButton4Click()
{
    // Goes in as the preselected filter and comes back as the one the user chose.
    QString filter = translate("stringSqlFiles", "SQL-Abfragen (*.sql)");
    const QString file = Dialogs::getSaveFileName(this, translate("stringSave", "Speichern"),
                                                  QString(), statementFilter(), &filter);
    if (file.isEmpty())
        return;
    // The filter decides the extension, not the typed name: "liste.sql" saved with the text filter
    // becomes "liste.txt".
    const QString extension = filter == translate("stringTextFiles", "Textdateien (*.txt)")
                                  ? QStringLiteral(".txt")
                                  : QStringLiteral(".sql");
    QString error;
    if (!SqlFiles::writeText(SqlFiles::withExtension(file, extension), m_editor->toPlainText(),
                             &error))
        throw std::runtime_error(error.toStdString());
}

void Tsqlmanager::ToolButton6Click()
{
    // A result with columns but no rows is not exported either.
    if (m_model->rowCount() < 1)
        return;
    // The order here must match the extensions array and the switch below, which both work by
    // position.
    const QStringList filters{translate("stringXlsxFiles", "Excel-Dateien (*.xlsx)"),
                              translate("stringCsvFiles", "Csv-Dateien (*.csv)"),
                              translate("stringTextFiles", "Textdateien (*.txt)"),
                              translate("stringHtmlFiles", "Html-Dateien (*.htm)")};
    QString filter = filters.first();
    const QString file =
        Dialogs::getSaveFileName(this, translate("stringExport", "Exportieren"), QString(),
                                 filters.join(QStringLiteral(";;")), &filter);
    if (file.isEmpty())
        return;
    // indexOf() gives -1 for a filter that is not in the list; qMax() turns that into 0, the Excel
    // export.
    const int index = qMax(0, int(filters.indexOf(filter)));
    static const char *const extensions[] = {".xlsx", ".csv", ".txt", ".htm"};
    // With the HTML filter the index is 3, so "liste.csv" is written as "liste.htm".
    const QString target = SqlFiles::withExtension(file, QString::fromLatin1(extensions[index]));
    const SqlResult &result = m_model->result();
    QString error;
    bool ok = false;
    switch (index) {
    case 0:
        ok = SqlFiles::writeXlsx(result, target, &error);
        break;
    case 3:
        ok = SqlFiles::writeHtml(result, target, &error);
        break;
    // Indexes 1 and 2 both land here: .csv and .txt files get the same content.
    default:
        ok = SqlFiles::writeCsv(result, target, &error);
        break;
    }
    if (!ok)
        throw std::runtime_error(error.toStdString());
}

// QDialog's accept(), reject() and the closing of a visible window end up here. The wait comes
// before changes() is read, so the worker is no longer counting. The count covers the runner's
// whole life, so an insert followed by several selects still reloads the list.
void Tsqlmanager::done(int result)
{
    m_runner->cancel();
    m_runner->wait();
    // Statements may have changed contacts the list shows.
    if (m_runner->changes() > 0 && m_list->isOpen())
        guarded(this, [this] { m_list->reload(); });
    QDialog::done(result);
}

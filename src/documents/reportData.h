#pragma once

#include "placeholders.h"
#include "report/reportEngine.h"
#include "serialData.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class QSqlQuery;

class Settings;

// What the print dialog and `crvp report` hand the report engine: the layouts of reports/, the
// data sets of the contact selection, the report variables. No widgets.
namespace ReportLayouts {
// The name part that marks a label layout.
inline constexpr const char *LabelMark = "v3l_";
struct List {
    QStringList reports;
    QStringList labels;
};
// The "*.fr3" files directly in folder, by name, without ".fr3": a name holding "v3l_" is a
// label layout, any other a report layout.
List scan(const QString &folder);
// folder + shown name + ".fr3".
QString fileName(const QString &folder, const QString &shown);
// The sheet of a label layout from its name: after "v3l_" one digit of columns, a separator,
// then the positions per sheet. False when the name does not say so (no digit, no number, no
// positions, or fewer positions than columns).
bool labelGrid(const QString &name, int *columns, int *positions);
} // namespace ReportLayouts

// The sender line is stored with every space written as "#32*".
namespace SenderLine {
QString encode(const QString &line);
QString decode(const QString &stored);
} // namespace SenderLine

// data/template.txt, the receiver text of the labels.
namespace ReceiverTemplate {
// The file's text (UTF-8); a missing file is created empty. Throws ReportError when it can
// neither be read nor made.
QString read(const QString &fileName);
// Replaces the file through a temporary file. Throws ReportError.
void write(const QString &fileName, const QString &text);
} // namespace ReceiverTemplate

class ContactList;
class Tdata;

// The report query: every column of the contacts of the list's statement, in its order.
struct ReportSelection {
    QStringList columns;
    QList<ContactRow> rows;
    // Throws DbError.
    static ReportSelection of(ContactList *list);
};

// Rows of contacts by their place, for the data sets below.
class ContactRows
{
public:
    virtual ~ContactRows() = default;
    virtual QStringList columns() const = 0;
    // Goes to the row (from 0); false when there is none. Throws DbError.
    virtual bool seek(qsizetype row) = 0;
    // The column's text in the row gone to.
    virtual QString value(const QString &column) const = 0;
};

// Rows held in memory.
class ContactRowList : public ContactRows
{
public:
    ContactRowList(QStringList columns, QList<ContactRow> rows)
        : m_columns(std::move(columns)), m_rows(std::move(rows))
    {
    }
    QStringList columns() const override { return m_columns; }
    bool seek(qsizetype row) override;
    QString value(const QString &column) const override;

private:
    QStringList m_columns;
    QList<ContactRow> m_rows;
    qsizetype m_row = 0;
};

// The report query's rows read as they are needed, one at a time: going back runs the query
// again. The list's statement is taken when made.
class ContactQueryRows : public ContactRows
{
public:
    // Throws DbError.
    explicit ContactQueryRows(ContactList *list);
    ~ContactQueryRows() override;
    QStringList columns() const override { return m_columns; }
    bool seek(qsizetype row) override;
    QString value(const QString &column) const override;
    // How many rows the query gives: known once a seek went past its last, read to the end
    // otherwise. Throws DbError.
    qsizetype count();

private:
    void run();

    Tdata *m_data;
    QString m_statement;
    std::unique_ptr<QSqlQuery> m_query;
    QStringList m_columns;
    QHash<QString, int> m_index;
    qsizetype m_row = -1;
    bool m_valid = false;
    qsizetype m_count = -1;
};

// The rows of the report query (all columns of contacts), named frxDBDataset1.
class ContactsDataSet : public ReportDataSet
{
public:
    static QString dataSetName() { return QStringLiteral("frxDBDataset1"); }
    explicit ContactsDataSet(ReportSelection selection);
    explicit ContactsDataSet(std::unique_ptr<ContactRows> rows);
    QString name() const override { return dataSetName(); }
    QStringList fields() const override;
    void first() override;
    void next() override;
    bool eof() const override { return !m_valid; }
    QVariant value(const QString &field) const override;

private:
    std::unique_ptr<ContactRows> m_rows;
    QStringList m_columns;
    qsizetype m_row = 0;
    bool m_valid = false;
};

// The labels: first `labeljump` empty rows, then one row per contact, named datasetLabels.
// linecount is the label row it stands on, the empty rows counted.
class LabelDataSet : public ReportDataSet
{
public:
    static QString dataSetName() { return QStringLiteral("datasetLabels"); }
    LabelDataSet(QList<ContactRow> rows, int labeljump);
    LabelDataSet(std::unique_ptr<ContactRows> rows, int labeljump);
    QString name() const override { return dataSetName(); }
    QStringList fields() const override;
    void first() override { m_linecount = 0; }
    void next() override;
    void prior();
    bool eof() const override;
    QVariant value(const QString &field) const override;
    int linecount() const { return m_linecount; }
    int labeljump() const { return m_labeljump; }
    // The 33 fields, in their order.
    static const QStringList &labelFields();

private:
    std::unique_ptr<ContactRows> m_rows;
    int m_labeljump;
    int m_linecount = 0;
};

// The report variables, each an expression for the engine (texts as string constants).
namespace ReportVariables {
struct Input {
    // The current contact as the contact form shows it (Placeholders::contactValues) and its memo.
    Placeholders::Values contact;
    QString memo;
    QString title;        // the dialog's title field
    QString reportName;   // the chosen report layout
    QString templateText; // the receiver text
    QString sender;       // the sender line, with spaces
    QFont senderFont;
    QFont receiverFont;
    int labeljump = 0;
    bool singleLabel = false;
};
// One line of the sender's address (userAdress).
QString userAdress(const Settings &settings);
// For reports.
QHash<QString, QString> report(const Input &input, const Settings &settings);
// For labels.
QHash<QString, QString> labels(const Input &input, const Settings &settings);
} // namespace ReportVariables

// Lays out a layout file over a data set with the variables. Throws ReportError.
PreparedReport prepareReport(const QString &layoutFile, ReportDataSet &data,
                             const QHash<QString, QString> &variables);

// The same written as a PDF page by page, in the memory of one page. Returns the pages. Throws
// ReportError, and DbError from a data set reading the store.
int writeReportPdf(const QString &layoutFile, ReportDataSet &data,
                   const QHash<QString, QString> &variables, const QString &pdfFile);

#pragma once

#include "placeholders.h"
#include "report/reportEngine.h"
#include "serialData.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>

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

// The report query: every column of the contacts of the list's statement, in its order.
struct ReportSelection {
    QStringList columns;
    QList<ContactRow> rows;
    // Throws DbError.
    static ReportSelection of(ContactList *list);
};

// The rows of the report query (all columns of contacts), named frxDBDataset1.
class ContactsDataSet : public ReportDataSet
{
public:
    static QString dataSetName() { return QStringLiteral("frxDBDataset1"); }
    explicit ContactsDataSet(ReportSelection selection);
    QString name() const override { return dataSetName(); }
    QStringList fields() const override;
    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    bool eof() const override { return m_row >= m_rows.size(); }
    QVariant value(const QString &field) const override;

private:
    QStringList m_columns;
    QList<ContactRow> m_rows;
    qsizetype m_row = 0;
};

// The labels: first `labeljump` empty rows, then one row per contact, named datasetLabels.
// linecount is the label row it stands on, the empty rows counted.
class LabelDataSet : public ReportDataSet
{
public:
    static QString dataSetName() { return QStringLiteral("datasetLabels"); }
    LabelDataSet(QList<ContactRow> rows, int labeljump);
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
    QList<ContactRow> m_rows;
    int m_labeljump;
    int m_linecount = 0;
    qsizetype m_row = 0; // the query row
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

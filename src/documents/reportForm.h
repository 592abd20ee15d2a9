#pragma once

#include "reportData.h"

#include <QDialog>
#include <QFont>

#include <functional>
#include <memory>

namespace Ui {
class Treport;
}
class ContactList;

// "Druck und Export": a list report over the current selection, or address labels, one per
// contact or only the current one, from a chosen position of a partly used sheet on.
class Treport : public QDialog
{
    Q_OBJECT
public:
    Treport(ContactList *list, QWidget *parent = nullptr);
    ~Treport() override;

    // Fills the dialog from the layouts, pref.ini and data/template.txt (fill), then shows it.
    void toolButtonPrintClick();
    void fill();
    // Prints the chosen report or labels to the preview; the dialog closes unless nothing was
    // printed (no receiver text, an error in the layout).
    void buttonExecuteClick();
    // Rebuilds the position grid for the chosen label layout.
    void ComboBoxLabelChange();
    // Opens the layouts' folder, where they are edited as XML.
    void menuItemReportDesignerClick();

    // The label positions left empty and the row the label data set stands on.
    int labeljump = 0;
    int linecount = 0;

    // What was prepared goes here instead of the preview (tests, scripts).
    using PreviewHandler = std::function<void(const PreparedReport &)>;
    void setPreviewHandler(PreviewHandler handler) { m_preview = std::move(handler); }

    // The report or labels as buttonExecuteClick prepares them. Throws ReportError or DbError.
    PreparedReport prepare();
    ReportVariables::Input variableInput() const;

protected:
    // Every close stores the settings (FormClose).
    void done(int result) override;

private:
    void FormClose();
    void updateExecute();
    void chooseFont(QFont &font);

    std::unique_ptr<Ui::Treport> m_ui;
    ContactList *m_list;
    QFont m_senderFont;
    QFont m_receiverFont;
    QString m_templateRead; // the receiver text as read, so an unchanged one is not rewritten
    bool m_shownBefore = false;
    bool m_gridValid = false;
    PreviewHandler m_preview;
};

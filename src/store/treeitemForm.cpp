/*
 * Asks for a group's name and writes it to the database object. prepare() stores the mode and
 * target, save() picks the insert or rename from them, and done() blanks the inputs.
 */
#include "treeitemForm.h"

#include "base/application.h"
#include "dataModul.h"
#include "ui_treeitemForm.h"

Ttreeitem::Ttreeitem(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::Ttreeitem>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonSave, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { save(); }); });
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

Ttreeitem::~Ttreeitem() = default;

void Ttreeitem::prepare(Mode mode, int dataID, int levelID, const QString &name)
{
    m_mode = mode;
    m_dataID = dataID;
    m_levelID = levelID;
    m_ui->Edit1->setText(name);
}

void Ttreeitem::save()
{
    // Without setData() nothing is written and the dialog stays open.
    if (!m_data)
        return;
    const QString name = m_ui->Edit1->text();
    switch (m_mode) {
    case NewTopLevel:
        // A top-level group uses 0 and 0, whatever ids prepare() was given.
        m_data->insertGroupTree(0, 0, name);
        break;
    case NewChild:
        m_data->insertGroupTree(m_dataID, m_levelID, name);
        break;
    case Rename:
        m_data->updateGroupTree(m_dataID, name);
        break;
    }
    if (m_ui->checkBoxReload->isChecked())
        Q_EMIT reloadTree();
    // accept() leads to done(), which clears the name and the check box, so both are read before
    // this.
    accept();
}

void Ttreeitem::done(int result)
{
    // Every way of closing leaves the dialog blank for its next use.
    m_ui->Edit1->clear();
    m_ui->checkBoxReload->setChecked(false);
    QDialog::done(result);
}

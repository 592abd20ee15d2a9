#include "stackForm.h"

#include "base/application.h"
#include "base/dialogs.h"
#include "base/localizer.h"
#include "base/windowLocalizer.h"
#include "mergeForm.h"
#include "store/contactList.h"
#include "store/contactsModel.h"
#include "store/dataModul.h"
#include "store/groupTreeView.h"
#include "ui_stackForm.h"

#include <QListWidget>

namespace {
enum Page { PageStart, PageAssign, PageDelete, PageDoubles, PageMove, PageStatus };

void setAllChecked(QListWidget *list, bool on)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}
} // namespace

Tstack::Tstack(ContactList *list, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::Tstack>()), m_list(list)
{
    m_ui->setupUi(this);
    // The toolbuttons "+" and "-" carry no words.
    WindowLocalizer::exclude(this, {QStringLiteral(".*Expand"), QStringLiteral(".*Collapse")});
    guardedConnect(m_ui->buttonStack1, &QPushButton::clicked, this,
                   [this] { buttonStack1Click(); });
    for (QPushButton *b : {m_ui->buttonStack2, m_ui->buttonStack3})
        connect(b, &QPushButton::clicked, this,
                [this] { m_ui->PageControl1->setCurrentIndex(PageStatus); });
    guardedConnect(m_ui->buttonStack4, &QPushButton::clicked, this,
                   [this] { buttonStack4Click(); });
    guardedConnect(m_ui->buttonStackMerge, &QPushButton::clicked, this,
                   [this] { buttonStackMergeClick(); });
    guardedConnect(m_ui->buttonStack5, &QPushButton::clicked, this,
                   [this] { buttonStack5Click(); });
    guardedConnect(m_ui->buttonStackStart, &QPushButton::clicked, this,
                   [this] { buttonStackStartClick(); });
    connect(m_ui->CheckBoxContacts, &QCheckBox::toggled, this,
            [this](bool on) { setAllChecked(m_ui->clbContactsDelete, on); });
    connect(m_ui->CheckBoxContactsDoubles, &QCheckBox::toggled, this,
            [this](bool on) { setAllChecked(m_ui->clbContactsDoubles, on); });
    const struct {
        QToolButton *expand, *collapse;
        QTreeWidget *tree;
    } trees[] = {{m_ui->grouptreeExpand, m_ui->grouptreeCollapse, m_ui->grouptree},
                 {m_ui->categoryFromExpand, m_ui->categoryFromCollapse, m_ui->categoryFrom},
                 {m_ui->categoryToExpand, m_ui->categoryToCollapse, m_ui->categoryTo}};
    for (const auto &t : trees) {
        QTreeWidget *tree = t.tree;
        connect(t.expand, &QToolButton::clicked, this, [tree] { GroupTreeView::expandAll(tree); });
        connect(t.collapse, &QToolButton::clicked, this,
                [tree] { GroupTreeView::collapseAll(tree); });
    }
}

Tstack::~Tstack() = default;

int Tstack::execFor()
{
    if (!m_list->data()->isConnected()) {
        Dialogs::error(parentWidget(), Tdata::noConnectionText());
        return Rejected;
    }
    m_ui->PageControl1->setCurrentIndex(PageStart);
    m_ui->ProgressBar1->setValue(0);
    m_list->storePending();
    // The operations are the store's only users while the window is open: the list's view of it
    // is closed (and announced as empty), the connection stays open for them.
    m_list->model()->clear();
    Q_EMIT m_list->loaded(0);
    return exec();
}

QList<int> Tstack::checkedIds(const QListWidget *list)
{
    QList<int> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            ids << list->item(i)->data(Qt::UserRole).toInt();
    return ids;
}

void Tstack::fillContacts(QListWidget *list, bool doubles)
{
    QList<PickEntry> entries;
    if (doubles)
        m_list->data()->getContactDoubles(entries);
    else
        m_list->data()->getContactList(entries);
    list->clear();
    for (const PickEntry &e : entries) {
        auto *item = new QListWidgetItem(e.text, list);
        item->setData(Qt::UserRole, e.id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void Tstack::buttonStack1Click()
{
    Tdata *data = m_list->data();
    if (m_ui->RadioButton1->isChecked()) {
        GroupTreeView::fill(m_ui->grouptree, data->FillGroupTree(true), true);
        fillContacts(m_ui->clbContacts, false);
        m_ui->PageControl1->setCurrentIndex(PageAssign);
    } else if (m_ui->RadioButton2->isChecked()) {
        fillContacts(m_ui->clbContactsDelete, false);
        m_ui->CheckBoxContacts->setChecked(false);
        m_ui->PageControl1->setCurrentIndex(PageDelete);
    } else if (m_ui->RadioButton3->isChecked()) {
        fillContacts(m_ui->clbContactsDoubles, true);
        m_ui->CheckBoxContactsDoubles->setChecked(false);
        m_ui->PageControl1->setCurrentIndex(PageDoubles);
    } else {
        const QList<GroupTreeNode> tree = data->FillGroupTree(true);
        GroupTreeView::fill(m_ui->categoryFrom, tree, true);
        GroupTreeView::fill(m_ui->categoryTo, tree, true);
        m_ui->PageControl1->setCurrentIndex(PageMove);
    }
}

void Tstack::buttonStack4Click()
{
    if (m_ui->clbContactsDoubles->count() == 0) {
        Dialogs::information(this, translate("messageStackNoDoubles",
                                             "Es wurden keine doppelten Einträge gefunden!"));
        reject();
        return;
    }
    m_ui->PageControl1->setCurrentIndex(PageStatus);
}

void Tstack::buttonStackMergeClick()
{
    QList<int> ids = checkedIds(m_ui->clbContactsDoubles);
    if (ids.size() < 2) {
        // Without two to merge the window still opens on the last merge while it can be taken
        // back, showing its kept contact.
        const std::optional<ContactMerge::LastMerge> last = ContactMerge::lastMerge(m_list->data());
        if (!last) {
            Dialogs::warning(this, translate("messageMergeChooseTwo",
                                             "Bitte wählen Sie mindestens zwei Kontakte aus!"));
            return;
        }
        ids = {last->kept};
    }
    auto *window = new TmergeContacts(m_list, ids, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QDialog::finished, this, [this] {
        guarded(this, [this] {
            fillContacts(m_ui->clbContactsDoubles, true);
            m_ui->CheckBoxContactsDoubles->setChecked(false);
        });
    });
    window->open();
}

void Tstack::buttonStack5Click()
{
    if (GroupTreeView::checkedIds(m_ui->categoryFrom).size() != 1 ||
        GroupTreeView::checkedIds(m_ui->categoryTo).size() != 1) {
        Dialogs::warning(this, translate("messageStackChooseCategory",
                                         "Bitte wählen Sie jeweils eine Kategorie aus!"));
        return;
    }
    m_ui->PageControl1->setCurrentIndex(PageStatus);
}

void Tstack::buttonStackStartClick()
{
    Tdata *data = m_list->data();
    QProgressBar *progress = m_ui->ProgressBar1;
    // The progress counts every entry of a list, checked or not: done contacts are told by
    // their position in it.
    auto run =
        [progress](
            QListWidget *list,
            const std::function<void(const QList<int> &, std::function<void(int)>)> &operation) {
            QList<int> ids, positions;
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->checkState() == Qt::Checked) {
                    ids << list->item(i)->data(Qt::UserRole).toInt();
                    positions << i + 1;
                }
            }
            progress->setMaximum(qMax(1, list->count()));
            operation(ids, [progress, positions](int done) {
                progress->setValue(positions.value(done - 1));
            });
            progress->setValue(progress->maximum());
        };
    QString message;
    if (m_ui->RadioButton1->isChecked()) {
        const QStringList groups = GroupTreeView::checkedIds(m_ui->grouptree);
        run(m_ui->clbContacts, [data, &groups](const QList<int> &ids, std::function<void(int)> p) {
            data->assignGroups(ids, groups, p);
        });
        message = translate("messageStackNewCategory",
                            "Die ausgewählten Kontakte wurden neu kategorisiert!");
    } else if (m_ui->RadioButton2->isChecked() || m_ui->RadioButton3->isChecked()) {
        const bool doubles = m_ui->RadioButton3->isChecked();
        run(doubles ? m_ui->clbContactsDoubles : m_ui->clbContactsDelete,
            [data](const QList<int> &ids, std::function<void(int)> p) {
                data->deleteContacts(ids, p);
            });
        message = doubles ? translate("messageStackDoublesDeleted",
                                      "Die ausgewählten Dubletten wurden gelöscht!")
                          : translate("messageStackContactsDeleted",
                                      "Die ausgewählten Kontakte wurden gelöscht!");
    } else {
        progress->setMaximum(100);
        const int from = GroupTreeView::checkedIds(m_ui->categoryFrom).value(0).toInt();
        const int to = GroupTreeView::checkedIds(m_ui->categoryTo).value(0).toInt();
        progress->setValue(50);
        if (!data->newCategory(from, to))
            throw DbError(data->lastError());
        progress->setValue(100);
        message = translate("messageStackCategorySubmitted",
                            "Die Kontakte wurden in die neue Kategorie übertragen!");
    }
    Dialogs::information(this, message);
    accept();
}

void Tstack::done(int result)
{
    QDialog::done(result);
    guarded(this, [this] { m_list->reload(); });
}

/*
 * Opens the group dialog for the current contact and shows that contact's groups in the tool tip
 * of the group button. The tip is rebuilt each time the mouse enters the button, so it needs no
 * notice when the contact or its groups change.
 */
#include "groupCommands.h"

#include "base/application.h"
#include "base/localizer.h"
#include "contactList.h"
#include "dataModul.h"
#include "groupForm.h"

#include <QEvent>
#include <QToolButton>

GroupCommands::GroupCommands(ContactList *list, QWidget *parent)
    : QObject(parent), m_list(list), m_parent(parent)
{
    setObjectName(QStringLiteral("groupCommands"));
}

void GroupCommands::attachGroupButton(QToolButton *button)
{
    m_button = button;
    button->installEventFilter(this);
}

Tgroup *GroupCommands::groupDialog()
{
    // One dialog serves every call; groupRecord() loads it afresh each time.
    if (!m_group) {
        m_group = new Tgroup(m_parent);
        m_group->setObjectName(QStringLiteral("Tgroup"));
    }
    return m_group;
}

void GroupCommands::groupRecord()
{
    if (m_list->currentRow() < 0)
        return;
    // The links belong to a stored contact: a new one gets its id here.
    m_list->storePending();
    // Read only after storePending(), because the id of a new contact does not exist earlier.
    const int contact = m_list->currentRecord();
    if (contact <= 0)
        return;
    Tgroup *dialog = groupDialog();
    dialog->load(m_list->data(), contact);
    // open() returns at once, so nothing after it could rely on the user's choice.
    dialog->open();
}

void GroupCommands::updateGroupHint()
{
    if (!m_button)
        return;
    QString hint = translate("toolButtonGroupHint", "Datensatz eingruppieren (F5)");
    if (m_list->data()->isConnected()) {
        // Group names are the user's own text: they must not be read as markup.
        QStringList lines =
            m_list->data()->getHtmlGroups(m_list->currentRecord()).split(QLatin1Char('\n'));
        // Escaped line by line before joining, so that the line breaks added below remain markup
        // while a name such as "A<B" shows literally.
        for (QString &line : lines)
            line = line.toHtmlEscaped();
        hint +=
            QStringLiteral("<br><b>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</b>");
    }
    m_button->setToolTip(hint);
}

bool GroupCommands::eventFilter(QObject *watched, QEvent *event)
{
    // Enter here is the mouse entering the button, which comes before the tool tip appears.
    if (event->type() == QEvent::Enter && watched == m_button)
        guarded(this, [this] { updateGroupHint(); });
    return QObject::eventFilter(watched, event);
}

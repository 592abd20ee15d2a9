#include "groupCommands.h"

#include "dataModul.h"
#include "groupForm.h"
#include "recordCommands.h"
#include "shell/application.h"
#include "shell/localizer.h"
#include "shell/mainForm.h"
#include "shell/preferencesForm.h"

#include <QAction>
#include <QEvent>
#include <QToolButton>

GroupCommands::GroupCommands(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("groupCommands"));
}

void GroupCommands::attach()
{
    if (m_attached)
        return;
    m_attached = true;
    // The toolbar button triggers the menu item, so both come here.
    connect(m_main->action(QStringLiteral("menuItemGroupRecord")), &QAction::triggered, this,
            [this] { guarded(m_main, [this] { groupRecord(); }); });
    connect(m_main->action(QStringLiteral("menuItemPReferences")), &QAction::triggered, this,
            [this] { guarded(m_main, [this] { openPreferences(); }); });
    if (QToolButton *button = m_main->groupButton())
        button->installEventFilter(this);
}

Tgroup *GroupCommands::groupDialog()
{
    if (!m_group) {
        m_group = new Tgroup(m_main);
        m_group->setObjectName(QStringLiteral("Tgroup"));
    }
    return m_group;
}

Tpreferences *GroupCommands::preferencesDialog()
{
    if (!m_preferences) {
        m_preferences = new Tpreferences(m_main);
        m_preferences->setObjectName(QStringLiteral("Tpreferences"));
        // The main window takes over changed appearance settings when the dialog closes.
        connect(m_preferences, &QDialog::finished, m_main,
                [this] { guarded(m_main, [this] { m_main->InitializeVisualisation(); }); });
    }
    m_preferences->setData(m_main->data());
    return m_preferences;
}

void GroupCommands::groupRecord()
{
    if (m_main->currentRecord <= 0 || !m_main->data())
        return;
    // The links belong to a stored contact: a new one gets its id here.
    m_main->recordCommands()->storePending();
    const int contact = m_main->currentRecord;
    if (contact <= 0)
        return;
    Tgroup *dialog = groupDialog();
    dialog->load(m_main->data(), contact);
    dialog->open();
}

void GroupCommands::updateGroupHint()
{
    QToolButton *button = m_main->groupButton();
    if (!button)
        return;
    QString hint = translate("toolButtonGroupHint", "Datensatz eingruppieren (F5)");
    if (m_main->data() && m_main->data()->isConnected()) {
        // Group names are the user's own text: they must not be read as markup.
        QStringList lines =
            m_main->data()->getHtmlGroups(m_main->currentRecord).split(QLatin1Char('\n'));
        for (QString &line : lines)
            line = line.toHtmlEscaped();
        hint +=
            QStringLiteral("<br><b>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</b>");
    }
    button->setToolTip(hint);
}

void GroupCommands::openPreferences()
{
    Tpreferences *dialog = preferencesDialog();
    dialog->open();
}

bool GroupCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter && watched == m_main->groupButton())
        guarded(m_main, [this] { updateGroupHint(); });
    return QObject::eventFilter(watched, event);
}

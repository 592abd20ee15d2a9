#include "groupCommands.h"

#include "shell/mainForm.h"

GroupCommands::GroupCommands(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("groupCommands"));
}

void GroupCommands::attach() {}

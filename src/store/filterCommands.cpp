#include "filterCommands.h"

#include "shell/mainForm.h"

FilterCommands::FilterCommands(Tmain *main) : QObject(main), m_main(main)
{
    setObjectName(QStringLiteral("filterCommands"));
}

void FilterCommands::attach() {}

#include "shell/application.h"
#include "shell/folders.h"
#include "shell/mainForm.h"
#include "store/dataModul.h"

#include <QIcon>

int main(int argc, char *argv[])
{
    Tdata::configureSqlite();
    Application app(argc, argv);

    // The main window comes first and finds the data root; the data module follows.
    Tmain main(Folders::discoverForApplication());
    Tdata data;
    main.setData(&data);
    main.show();
    const int rc = app.exec();
    return rc;
}

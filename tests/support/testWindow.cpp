#include "testWindow.h"

#include "app/mainForm.h"
#include "store/dataModul.h"

#include <QTest>

bool TestWindow::start()
{
    return start(root.folders());
}

// The main window first, then the data module, as the program makes them.
bool TestWindow::start(const Folders &folders)
{
    main = std::make_unique<Tmain>(folders);
    data = std::make_unique<Tdata>();
    main->setData(data.get());
    main->show();
    return QTest::qWaitFor([this] { return !main->firstrun; });
}

bool TestWindow::close()
{
    const bool closed = main->close();
    if (closed) {
        data.reset();
        main.reset();
    }
    return closed;
}

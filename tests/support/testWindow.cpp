#include "testWindow.h"

#include "app/mainForm.h"
#include "store/dataModul.h"

#include <QTest>

bool startProgram(const Folders &folders, std::unique_ptr<Tmain> &main,
                  std::unique_ptr<Tdata> &data)
{
    main = std::make_unique<Tmain>(folders);
    data = std::make_unique<Tdata>();
    main->setData(data.get());
    main->show();
    return QTest::qWaitFor([&] { return !main->firstrun; });
}

bool TestWindow::start()
{
    return startProgram(root.folders(), main, data);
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

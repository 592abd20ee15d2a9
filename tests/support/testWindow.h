#pragma once

#include "testDataRoot.h"

#include <QObject>
#include <QTest>

#include <memory>

class Tmain;
class Tdata;

// The program's window on a data root, started as the program starts it.
struct TestWindow {
    TestDataRoot root;
    std::unique_ptr<Tmain> main;
    std::unique_ptr<Tdata> data;
    // Creates the window and the data module and waits for the first activation.
    bool start();
    // The same on other folders (a data root that is missing or set up elsewhere).
    bool start(const Folders &folders);
    // Closes as the user does; the window and the data module go when it closed.
    bool close();
};

// A control of a window found by its object name, as the language files and the user's eyes know
// it; fails the test (and returns null) when the window has none of that name and type.
template <class T> T *control(const QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        QTest::qFail(qPrintable(QStringLiteral("no control %1").arg(QLatin1String(name))), __FILE__,
                     __LINE__);
    return found;
}

#pragma once

#include <QString>

// The data root and its folders, found once at start-up. Every path ends in "/".
struct Folders {
    QString root;         // data root ("" when no configuration was found)
    QString data;         // pref.ini, signature.txt, crvp.sqlite, log.txt
    QString tmp;          // temporary files
    QString reports;      // report layouts
    QString contactfiles; // one subfolder per contact
    QString templates;    // document templates
    QString program;      // folder of the executable
    QString res;          // read-only resources in the program folder
    bool found = false;

    // The user's data location (XDG data home + "hvd/crvp/") wins over the program folder;
    // a root counts when its data/pref.ini exists.
    static Folders discover(const QString &programFolder, const QString &userDataBase);
    // discover() with the executable's folder and QStandardPaths' generic data location.
    static Folders discoverForApplication();
    static Folders fromRoot(const QString &root, const QString &programFolder);

    QString prefIni() const { return data + QStringLiteral("pref.ini"); }
    QString database() const { return data + QStringLiteral("crvp.sqlite"); }
    QString logFile() const { return data + QStringLiteral("log.txt"); }
};

// The program-wide folders, set once while the main window is created.
const Folders &folders();
void setFolders(const Folders &f);

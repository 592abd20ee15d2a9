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
    // Read-only program files (placeholder.png, res/): the executable's folder in a staged or
    // portable installation, the program's data folder (share/crvp/ beside bin/) when installed.
    QString program;
    QString res; // read-only resources: program + "res/"
    bool found = false;
    bool installed = false; // runs from an installed layout (bin/crvp, share/crvp/res/)

    // The user's data location (XDG data home + "hvd/crvp/") wins over the folder of the
    // executable; a root counts when its data/pref.ini exists.
    static Folders discover(const QString &executableFolder, const QString &userDataBase);
    static Folders fromRoot(const QString &root, const QString &programFolder);

    // The folder of the read-only program files for an executable in executableFolder, and
    // whether that is an installed layout: res/ beside the executable wins, then the installed
    // data folder relative to it; without either, the executable's folder.
    static QString programFolder(const QString &executableFolder, bool *installed = nullptr);

    // The user's data root below the XDG data home: userDataBase + "hvd/crvp/".
    static QString userRootIn(const QString &userDataBase);
    // path with a trailing "/" (an empty path stays empty).
    static QString withSlash(QString path);

    QString prefIni() const { return data + QStringLiteral("pref.ini"); }
    QString database() const { return data + QStringLiteral("crvp.sqlite"); }
    QString logFile() const { return data + QStringLiteral("log.txt"); }
};

// The program-wide folders, set once while the main window is created.
const Folders &folders();
void setFolders(const Folders &f);

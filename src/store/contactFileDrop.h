#pragma once

#include <QObject>
#include <QStringList>

class Tmain;

// Files dropped onto the main window go into the current contact's folder; with contact images
// on, a picture may become the contact image instead.
class ContactFileDrop : public QObject
{
    Q_OBJECT
public:
    explicit ContactFileDrop(Tmain *main);
    void dropFiles(const QStringList &files);

private:
    Tmain *m_main;
};

#pragma once

#include <QObject>

class Tmain;

// The filter commands of the main menu "Filter" and the grid's pop-up menu, and the search bar.
class FilterCommands : public QObject
{
    Q_OBJECT
public:
    explicit FilterCommands(Tmain *main);
    // Builds the menus and connects the search bar once the data module is there.
    void attach();

private:
    Tmain *m_main;
};

#pragma once

#include <QString>

// One entry of a contact pick list: the display text and the contact's id.
struct PickEntry {
    QString text;
    int id = 0;
};

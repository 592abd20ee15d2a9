#include "mailReceivers.h"

namespace {
// Field numbers of "mail" and of "definably1" in the contact field list.
constexpr int MailField = 13;
constexpr int FirstDefinable = 19;
constexpr int Definables = 10;
} // namespace

namespace MailReceivers {

QList<int> fields(int list)
{
    QList<int> out;
    if (list == 2)
        out << 0;
    out << MailField;
    for (int n = 0; n < Definables; ++n)
        out << FirstDefinable + n;
    return out;
}

int indexOf(int list, int field)
{
    return int(fields(list).indexOf(field));
}

int afterChange(int changed, int index1, int index2)
{
    const QList<int> one = fields(1);
    const QList<int> two = fields(2);
    const bool valid = index1 >= 0 && index1 < one.size() && index2 >= 0 && index2 < two.size();
    if (!valid || one[index1] != two[index2])
        return changed == 1 ? index1 : index2;
    if (changed == 2)
        return index1;
    // List 1 has one entry fewer than list 2: after its last field it moves back instead.
    return index2 < one.size() ? index2 : index1 - 1;
}

} // namespace MailReceivers

/*
 * Linux build of the Outlook check: it answers that Outlook is absent and supplies the message
 * saying so.
 */
#include "outlook.h"

#include "base/localizer.h"

bool Outlook::available()
{
    return false;
}

QString Outlook::unavailableText()
{
    return translate("stringOutlookUnavailable",
                     "Microsoft Outlook gibt es unter Linux nicht; diese Funktion steht daher "
                     "nicht zur Verfügung.");
}

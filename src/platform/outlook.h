#pragma once

#include <QString>

// Outlook's contact store and mail items, which other platforms reach through its automation
// interface. The import from Outlook and the export of a contact into it ask here first; where
// it is missing their commands are shown disabled with unavailableText() as the tooltip. New
// mails of the serial documents go to the desktop's mail program instead.
namespace Outlook {
bool available();
QString unavailableText();
} // namespace Outlook

// Qt's own messages (the platform plugin's, the page's console under "js")
// go to standard error as Qt writes them, but through our line escaping.
// No Qt type here: both entries call it first thing in main.
#pragma once

namespace nuvra {

// Qt's form is kept: the message pattern (QT_MESSAGE_PATTERN, by default
// "category: message", the bare message for the default category), an empty
// result printing nothing, and a fatal message ending the process after it
// is written.
void install_qt_message_handler();

}  // namespace nuvra

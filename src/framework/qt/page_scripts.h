// The scripts the framework puts into its page before the page's own code
// runs: the web channel client with the command/event bridge, and the link
// opener's click script.
#pragma once

#include <QString>

namespace nuvra {

extern const char* const IPC_SCRIPT;
extern const char* const OPENER_SCRIPT;
// Qt's qwebchannel.js from its resources; empty when it cannot be read (the
// bridge then loads it from qrc: itself).
QString web_channel_script();

}  // namespace nuvra

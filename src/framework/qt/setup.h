// Building window "main" over the page scheme and the web channel, and
// running the program's set-up hook once the window exists.
#pragma once

class QWebEnginePage;

namespace nuvra {

// The bridge script at document creation, and the link opener's script
// when the opener asks for link clicks.
void install_page_scripts(QWebEnginePage* page, bool with_link_opener);

}  // namespace nuvra

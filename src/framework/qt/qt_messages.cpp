#include "framework/qt/qt_messages.h"

#include <QtGlobal>

#include <QString>

#include <string>
#include <string_view>

#include "core/print_line.h"

namespace nuvra {

namespace {

void write_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString line = qFormatLogMessage(type, context, message);
    // A pattern that gives nothing prints nothing, as Qt's own handler does.
    if (line.isNull()) return;
    // Qt's line breaks stay (its diagnostics come in several lines); what is
    // inside each line is escaped. Qt aborts after a fatal message returns
    // from here.
    const std::string text = line.toStdString();
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        print_error(std::string_view(text).substr(from, end - from));
    print_error(std::string_view(text).substr(from));
}

}  // namespace

void install_qt_message_handler() { qInstallMessageHandler(write_qt_message); }

}  // namespace nuvra

#include "framework/qt/qt_messages.h"

#include <QtGlobal>

#include <QString>

#include "core/print_line.h"

namespace nuvra {

namespace {

void write_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString line = qFormatLogMessage(type, context, message);
    // A pattern that gives nothing prints nothing, as Qt's own handler does.
    if (line.isNull()) return;
    // One line like every other: a newline inside is escaped, not a break.
    // Qt aborts after a fatal message returns from here.
    print_error(line.toStdString());
}

}  // namespace

void install_qt_message_handler() { qInstallMessageHandler(write_qt_message); }

}  // namespace nuvra

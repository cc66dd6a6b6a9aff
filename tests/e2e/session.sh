#!/bin/sh
# Runs inside xvfb-run and dbus-run-session: tells the harness the display,
# starts the optional tray host and notification daemon, then becomes the
# program.
# No session bus at all: an address where nothing listens.
[ -n "$NUVRA_E2E_NO_BUS" ] && export DBUS_SESSION_BUS_ADDRESS="unix:path=$NUVRA_E2E_NO_BUS"
[ -n "$NUVRA_E2E_DISPLAY_FILE" ] && printf '%s\n%s\n%s\n' "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > "$NUVRA_E2E_DISPLAY_FILE"
if [ -n "$NUVRA_E2E_TRAY" ]; then
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
  sleep 0.5
fi
if [ -n "$NUVRA_E2E_NOTIFY_LOG" ]; then
  dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" > "$NUVRA_E2E_NOTIFY_LOG" 2>&1 &
  dunst -config /dev/null >/dev/null 2>&1 &
  sleep 0.5
fi
exec "$@"

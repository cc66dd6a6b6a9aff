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
  if [ -n "$NUVRA_E2E_NOTIFY_DAEMON" ]; then
    # The test's own daemon instead of dunst: it must own the name before
    # the program starts, or the bus would activate dunst on the first call.
    "$NUVRA_E2E_NOTIFY_DAEMON" &
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'; do
      tries=$((tries + 1))
      if [ "$tries" -ge 200 ]; then
        echo "session.sh: $NUVRA_E2E_NOTIFY_DAEMON did not take org.freedesktop.Notifications" >&2
        exit 1
      fi
      sleep 0.1
    done
  else
    dunst -config /dev/null >/dev/null 2>&1 &
    sleep 0.5
  fi
fi
exec "$@"

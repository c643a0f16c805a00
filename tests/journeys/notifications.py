"""A stand-in for the desktop's notification service (org.freedesktop.Notifications on the session bus) that
records every notification as a JSON line, and emits ActionInvoked when told to (org.velmora.Test.Activate), as a
user's click on a notification does.

    notifications.py RECORD_FILE
"""

import json
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/Notifications"
XML = """<node>
<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface>
<interface name="org.velmora.Test">
  <method name="Activate"><arg type="u" direction="in"/></method>
</interface>
</node>"""

record_path = sys.argv[1]
next_id = [0]


def handle(connection, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, _, _, summary, body, actions, hints, _ = params.unpack()
        next_id[0] += 1
        with open(record_path, "a") as f:
            f.write(json.dumps({"id": next_id[0], "app": app, "summary": summary, "body": body, "actions": actions},
                               ensure_ascii=False) + "\n")
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "velmora", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Activate":
        (notification,) = params.unpack()
        connection.emit_signal(None, PATH, "org.freedesktop.Notifications", "ActionInvoked",
                               GLib.Variant("(us)", (notification, "default")))
        connection.emit_signal(None, PATH, "org.freedesktop.Notifications", "NotificationClosed",
                               GLib.Variant("(uu)", (notification, 2)))
        invocation.return_value(None)


def acquired(connection, name):
    open(record_path, "a").close()  # the record file's existence says the name is owned


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in info.interfaces:
        bus.register_object(PATH, interface, handle, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

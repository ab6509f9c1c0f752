#!/usr/bin/python3
# A desktop notification service on the session bus for end-to-end tests: it owns
# org.freedesktop.Notifications, answers as a notification server does, and writes each
# notification it is sent to the file named by its first argument as one JSON line
# {"title", "body"}. It prints "ready" once it owns the name and ends on SIGTERM.
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.next_id = 1

    @dbus.service.method(NAME, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        with open(self.log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps({'title': str(summary), 'body': str(body)}, ensure_ascii=False) + '\n')
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method(NAME, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body']

    @dbus.service.method(NAME, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('pelmiran-test-notifications', 'pelmiran', '1.0', '1.2')

    @dbus.service.method(NAME, in_signature='u', out_signature='')
    def CloseNotification(self, notification_id):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    # Waits in the queue while another test's server holds the name.
    name = dbus.service.BusName(NAME, bus, do_not_queue=False, replace_existing=False, allow_replacement=False)
    Notifications(bus, sys.argv[1])
    print('ready', flush=True)
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    loop.run()
    del name


if __name__ == '__main__':
    main()

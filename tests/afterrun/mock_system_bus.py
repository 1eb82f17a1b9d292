#!/usr/bin/env python3
"""A private message bus with mock NetworkManager and logind services, for the after-run tests.

Never the machine's own system bus: the bus is a dbus-daemon of this process, and the mocks
are told its address alone.

usage: mock_system_bus.py [--nm TYPES] [--logind] [--refuse METHOD]...
  --nm TYPES       NetworkManager with one active connection per comma-separated type
                   (gsm, cdma, pppoe, 802-3-ethernet, bluetooth-dun, bluetooth-panu, ...)
  --logind         logind
  --refuse METHOD  logind's METHOD answers "Access denied"

Prints "ADDRESS <address>" once the services are up, then waits for the end of its standard
input, prints "CALL <method> <arg>..." for each call the mocks recorded and ends the services.
"""
import argparse
import os
import subprocess
import sys
import time

import dbus
import dbusmock

NM = 'org.freedesktop.NetworkManager'
LOGIND = 'org.freedesktop.login1'
LOGIND_MANAGER = 'org.freedesktop.login1.Manager'


def wait_for_name(bus, name):
    for _ in range(500):
        if bus.name_has_owner(name):
            return
        time.sleep(0.02)
    sys.exit(f'mock {name} did not come up')


def plain(value):
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    return str(value)


def setup_nm(bus, types):
    manager = bus.get_object(NM, '/org/freedesktop/NetworkManager')
    mock = dbus.Interface(manager, dbusmock.MOCK_IFACE)
    device = mock.AddEthernetDevice('mock_device', 'eth0', 100)
    settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                              NM + '.Settings')
    for i, kind in enumerate(types):
        config = {'connection': {'id': f'conn{i}', 'uuid': f'uuid-{i}', 'type': kind}}
        if kind.startswith('bluetooth-'):
            config['connection']['type'] = 'bluetooth'
            config['bluetooth'] = {'type': kind.split('-', 1)[1]}
        path = settings.AddConnection(dbus.Dictionary(config, signature='sa{sv}'))
        mock.AddActiveConnection([device], path, '/', f'{i}', dbus.UInt32(2))


def setup_logind(bus, refused):
    manager = dbus.Interface(bus.get_object(LOGIND, '/org/freedesktop/login1'),
                             dbusmock.MOCK_IFACE)
    # logind's calls with flags, which the template lacks.
    manager.AddMethod(LOGIND_MANAGER, 'PowerOffWithFlags', 't', '', '')
    manager.AddMethod(LOGIND_MANAGER, 'RebootWithFlags', 't', '', '')
    for method in refused:
        signature = 't' if method.endswith('WithFlags') else ('s' if 'Session' in method else 'b')
        manager.AddMethod(LOGIND_MANAGER, method, signature, '',
                          'raise dbus.exceptions.DBusException("Access denied", '
                          'name="org.freedesktop.DBus.Error.AccessDenied")')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--nm')
    parser.add_argument('--logind', action='store_true')
    parser.add_argument('--refuse', action='append', default=[])
    args = parser.parse_args()

    daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                              stdout=subprocess.PIPE)
    address = daemon.stdout.readline().decode().strip()
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, DBUS_SESSION_BUS_ADDRESS=address)
    services = []
    if args.nm is not None:
        services.append((NM, '/org/freedesktop/NetworkManager', 'networkmanager'))
    if args.logind:
        services.append((LOGIND, '/org/freedesktop/login1', 'logind'))
    mocks = [subprocess.Popen([sys.executable, '-m', 'dbusmock', '--template', template],
                              env=env, stdout=subprocess.DEVNULL)
             for _, _, template in services]
    bus = dbus.bus.BusConnection(address)
    for name, _, _ in services:
        wait_for_name(bus, name)
    if args.nm is not None:
        setup_nm(bus, [t for t in args.nm.split(',') if t])
    if args.logind:
        setup_logind(bus, args.refuse)

    print('ADDRESS', address, flush=True)
    sys.stdin.read()

    for name, path, _ in services:
        mock = dbus.Interface(bus.get_object(name, path), dbusmock.MOCK_IFACE)
        for _, method, call_args in mock.GetCalls():
            print(' '.join(['CALL', str(method)] + [plain(a) for a in call_args]), flush=True)
    for process in mocks + [daemon]:
        process.terminate()
        process.wait()


if __name__ == '__main__':
    main()

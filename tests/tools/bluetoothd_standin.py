#!/usr/bin/env python3
"""A stand-in for bluetoothd on a private bus: org.bluez with one adapter, its GATT and LE
advertising managers, devices that come and go, and a control interface for tests.

It behaves towards a GATT application as BlueZ does: RegisterApplication reads the
application's objects through its ObjectManager, RegisterAdvertisement reads the advertisement's
properties, reads and writes of centrals become ReadValue / WriteValue calls with "offset",
"device", "mtu" and "link" options, and a PropertiesChanged of a characteristic's Value is a
notification to every subscribed central.

usage: bluetoothd_standin.py --address BUS [--adapter full|plain|none] [--powered] [--denied]
                             [--loopback HARNESS_SOCKET]

Prints "ready" once it owns org.bluez. With --loopback it also plays the phones' radio for
tests/companion/companion_peer.py: it connects to the harness's socket, listens on a socket of
its own (printing "listening PATH") for one peer, and speaks the loopback framing of
tests/tools/companion_loopback_peripheral.h on it. The peer's central messages ("state",
"write", "read", "unsubscribe") are carried out over D-Bus; everything else goes to the
harness, and the harness's answers come back after every D-Bus message the application sent
before them.

Control interface: org.quillmere.BluetoothStandIn at /org/quillmere/standin. Every method
answers a JSON text.
"""

import argparse
import base64
import json
import os
import signal
import socket
import struct
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
PEER = "org.freedesktop.DBus.Peer"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
GATT_MANAGER = "org.bluez.GattManager1"
ADVERTISING_MANAGER = "org.bluez.LEAdvertisingManager1"
GATT_SERVICE = "org.bluez.GattService1"
GATT_CHARACTERISTIC = "org.bluez.GattCharacteristic1"
ADVERTISEMENT = "org.bluez.LEAdvertisement1"
CONTROL = "org.quillmere.BluetoothStandIn"
CONTROL_PATH = "/org/quillmere/standin"
ADAPTER_PATH = "/org/bluez/hci0"
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"
# One ATT read response at a 185-byte MTU.
READ_PAYLOAD = 184
# How BlueZ turns an application's error names into ATT codes.
ATT_CODES = {
    "org.bluez.Error.InvalidValueLength": 0x0D,
    "org.bluez.Error.InvalidOffset": 0x07,
    "org.bluez.Error.NotAuthorized": 0x08,
    "org.bluez.Error.NotSupported": 0x06,
    "org.bluez.Error.Failed": 0x80,
}
ATT_READ_NOT_PERMITTED, ATT_WRITE_NOT_PERMITTED, ATT_UNLIKELY = 0x02, 0x03, 0x0E


def plain(value):
    """A D-Bus value as JSON."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, int):
        return int(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, str):
        return str(value)
    return value


def refusal(name, not_permitted):
    """An application's error as BlueZ answers the central: NotPermitted becomes the read or
    write form of "not permitted"."""
    if name == "org.bluez.Error.NotPermitted":
        return {"error": name, "att": not_permitted}
    return {"error": name, "att": ATT_CODES.get(name, ATT_UNLIKELY)}


def error(name, text="refused"):
    return dbus.exceptions.DBusException(text, name=name)


class PropertyObject(dbus.service.Object):
    """An object whose interfaces' properties are plain dictionaries."""

    def __init__(self, standin, path):
        super().__init__(standin.bus, path)
        self.standin = standin
        self.path = path
        self.props = {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.standin.check_access()
        return self.props[interface][name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.standin.check_access()
        return self.props.get(interface, {})

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def set(self, interface, name, value):
        self.props[interface][name] = value
        self.PropertiesChanged(interface, {name: value}, [])


class Root(dbus.service.Object):
    def __init__(self, standin):
        super().__init__(standin.bus, "/")
        self.standin = standin

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        self.standin.check_access()
        return {obj.path: obj.props for obj in self.standin.listed()}

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Device(PropertyObject):
    def __init__(self, standin, number):
        path = f"{ADAPTER_PATH}/dev_00_00_00_00_00_{number:02X}"
        super().__init__(standin, path)
        self.props = {DEVICE: {"Address": f"00:00:00:00:00:{number:02X}",
                               "Connected": dbus.Boolean(True),
                               "Adapter": dbus.ObjectPath(ADAPTER_PATH)}}


class Adapter(PropertyObject):
    def __init__(self, standin, kind, powered):
        super().__init__(standin, ADAPTER_PATH)
        self.props = {ADAPTER: {"Address": "00:11:22:33:44:55", "Powered": dbus.Boolean(powered),
                                "Name": "stand-in"}}
        if kind == "full":
            self.props[GATT_MANAGER] = {}
            self.props[ADVERTISING_MANAGER] = {"ActiveInstances": dbus.Byte(0),
                                               "SupportedInstances": dbus.Byte(5)}

    @dbus.service.method(GATT_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def RegisterApplication(self, path, options, sender=None, ok=None, fail=None):
        self.standin.register_application(sender, str(path), ok, fail)

    @dbus.service.method(GATT_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterApplication(self, path, sender=None):
        self.standin.unregister_application(sender, str(path))

    @dbus.service.method(ADVERTISING_MANAGER, in_signature="oa{sv}", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def RegisterAdvertisement(self, path, options, sender=None, ok=None, fail=None):
        self.standin.register_advertisement(sender, str(path), ok, fail)

    @dbus.service.method(ADVERTISING_MANAGER, in_signature="o", sender_keyword="sender")
    def UnregisterAdvertisement(self, path, sender=None):
        self.standin.unregister_advertisement(sender, str(path))


class Control(dbus.service.Object):
    def __init__(self, standin):
        super().__init__(standin.bus, CONTROL_PATH)
        self.standin = standin

    @dbus.service.method(CONTROL, in_signature="b", out_signature="s")
    def SetPowered(self, powered):
        self.standin.set_powered(bool(powered))
        return "null"

    @dbus.service.method(CONTROL, in_signature="b", out_signature="s")
    def SetDenied(self, denied):
        self.standin.denied = bool(denied)
        return "null"

    @dbus.service.method(CONTROL, out_signature="s")
    def ConnectDevice(self):
        return json.dumps(self.standin.connect_device().path)

    @dbus.service.method(CONTROL, in_signature="o", out_signature="s")
    def DisconnectDevice(self, path):
        self.standin.disconnect_device(str(path))
        return "null"

    @dbus.service.method(CONTROL, in_signature="o", out_signature="s")
    def RemoveDevice(self, path):
        self.standin.remove_device(str(path))
        return "null"

    @dbus.service.method(CONTROL, out_signature="s")
    def Registration(self):
        return json.dumps(self.standin.registration())

    @dbus.service.method(CONTROL, out_signature="s")
    def Notifications(self):
        return json.dumps(self.standin.notifications)

    @dbus.service.method(CONTROL, in_signature="osq", out_signature="s",
                         async_callbacks=("ok", "fail"))
    def Read(self, device, uuid, offset, ok=None, fail=None):
        self.standin.read(str(device), str(uuid), int(offset),
                          lambda result: ok(json.dumps(result)))

    @dbus.service.method(CONTROL, in_signature="osqay", out_signature="s",
                         async_callbacks=("ok", "fail"))
    def Write(self, device, uuid, offset, value, ok=None, fail=None):
        self.standin.write(str(device), str(uuid), int(offset), bytes(value),
                           lambda result: ok(json.dumps(result)))

    @dbus.service.method(CONTROL, out_signature="s", async_callbacks=("ok", "fail"))
    def ReleaseAdvertisement(self, ok=None, fail=None):
        self.standin.release_advertisement(lambda result: ok(json.dumps(result)))


class StandIn:
    def __init__(self, bus, kind, powered, denied):
        self.bus = bus
        self.denied = denied
        self.root = Root(self)
        self.adapter = Adapter(self, kind, powered) if kind != "none" else None
        self.control = Control(self)
        self.devices = {}
        self.next_device = 1
        self.application = None  # {"owner", "path", "objects"}
        self.advertisement = None  # {"owner", "path", "properties"}
        self.registrations = 0
        self.notifications = []  # [path, value] of every Value change
        self.subscribed = set()  # device paths subscribed to notifications
        self.on_frame = None  # the loopback's sender of frames to the peer
        bus.add_signal_receiver(self.properties_changed, signal_name="PropertiesChanged",
                                dbus_interface=PROPERTIES, sender_keyword="sender",
                                path_keyword="path")

    def check_access(self):
        if self.denied:
            raise error(ACCESS_DENIED, "Rejected send message")

    def listed(self):
        objects = []
        if self.adapter:
            objects.append(self.adapter)
        return objects + list(self.devices.values())

    # ---- Adapter and devices.

    def set_powered(self, powered):
        if self.adapter is None:
            return
        if not powered:
            for device in list(self.devices.values()):
                self.disconnect_device(device.path)
        self.adapter.set(ADAPTER, "Powered", dbus.Boolean(powered))

    def connect_device(self):
        device = Device(self, self.next_device)
        self.next_device += 1
        self.devices[device.path] = device
        self.root.InterfacesAdded(device.path, device.props)
        self.subscribe(device.path)
        return device

    def disconnect_device(self, path):
        device = self.devices.get(path)
        if device and device.props[DEVICE]["Connected"]:
            device.set(DEVICE, "Connected", dbus.Boolean(False))
        self.unsubscribe(path)

    def remove_device(self, path):
        device = self.devices.pop(path, None)
        if device:
            self.unsubscribe(path)
            device.remove_from_connection()
            self.root.InterfacesRemoved(path, list(device.props))

    def notify_characteristics(self):
        if not self.application:
            return []
        return [path for path, interfaces in self.application["objects"].items()
                if "notify" in interfaces.get(GATT_CHARACTERISTIC, {}).get("Flags", [])]

    def subscribe(self, path):
        # Like BlueZ, the application hears StartNotify only for the first subscriber.
        if not self.subscribed and self.application:
            for characteristic in self.notify_characteristics():
                self.call_application(characteristic, GATT_CHARACTERISTIC, "StartNotify", "",
                                      (), None)
        self.subscribed.add(path)

    def unsubscribe(self, path):
        if path not in self.subscribed:
            return
        self.subscribed.discard(path)
        if not self.subscribed and self.application:
            for characteristic in self.notify_characteristics():
                self.call_application(characteristic, GATT_CHARACTERISTIC, "StopNotify", "",
                                      (), None)

    # ---- The application and the advertisement.

    def call_application(self, path, interface, method, signature, arguments, done,
                         owner=None):
        owner = owner or self.application["owner"]

        def replied(*values):
            if done:
                done({"reply": [plain(v) for v in values]})

        def failed(exception):
            if done:
                done({"error": exception.get_dbus_name()})

        self.bus.call_async(owner, path, interface, method, signature, arguments,
                            replied, failed)

    def registering(self, registered, sender, path, fail, call, accept):
        """BlueZ's side of a Register call: refused while access is denied or something is
        registered already; otherwise `call` (interface, method, signature, arguments) reads the
        object from its owner and `accept` takes the answer, returning an error text to refuse."""
        try:
            self.check_access()
        except dbus.exceptions.DBusException as refused:
            fail(refused)
            return
        if registered:
            fail(error("org.bluez.Error.AlreadyExists", "Already Exists"))
            return

        def read(result):
            problem = "Failed to read the object" if "error" in result else \
                accept(result["reply"][0])
            if problem:
                fail(error("org.bluez.Error.Failed", problem))

        self.call_application(path, *call, read, owner=sender)

    def unregistering(self, registered, sender, path):
        self.check_access()
        if not registered or registered["path"] != path or registered["owner"] != sender:
            raise error("org.bluez.Error.DoesNotExist", "Does Not Exist")

    def register_application(self, sender, path, ok, fail):
        def accept(objects):
            services = [p for p, i in objects.items() if GATT_SERVICE in i]
            if len(services) != 1:
                return "One service expected"
            self.application = {"owner": sender, "path": path, "objects": objects}
            self.registrations += 1
            ok()
            if self.subscribed:
                for characteristic in self.notify_characteristics():
                    self.call_application(characteristic, GATT_CHARACTERISTIC, "StartNotify",
                                          "", (), None)
            if self.on_frame:
                service = objects[services[0]][GATT_SERVICE]
                characteristics = sorted(
                    (p for p, i in objects.items() if GATT_CHARACTERISTIC in i))
                self.on_frame({"type": "service", "uuid": service["UUID"].upper(),
                               "characteristics": [
                                   objects[p][GATT_CHARACTERISTIC]["UUID"].upper()
                                   for p in characteristics]})
            return None

        self.registering(self.application, sender, path, fail,
                         (OBJECT_MANAGER, "GetManagedObjects", "", ()), accept)

    def unregister_application(self, sender, path):
        self.unregistering(self.application, sender, path)
        self.application = None

    def register_advertisement(self, sender, path, ok, fail):
        def accept(properties):
            self.advertisement = {"owner": sender, "path": path, "properties": properties}
            ok()
            if self.on_frame:
                self.on_frame({"type": "advertising", "on": True,
                               "services": [u.upper()
                                            for u in properties.get("ServiceUUIDs", [])]})
            return None

        self.registering(self.advertisement, sender, path, fail,
                         (PROPERTIES, "GetAll", "s", (ADVERTISEMENT,)), accept)

    def unregister_advertisement(self, sender, path):
        self.unregistering(self.advertisement, sender, path)
        self.advertisement = None
        if self.on_frame:
            self.on_frame({"type": "advertising", "on": False})

    def release_advertisement(self, done):
        advertisement = self.advertisement
        if not advertisement:
            done({"error": "none"})
            return
        self.advertisement = None
        self.call_application(advertisement["path"], ADVERTISEMENT, "Release", "", (), done,
                              owner=advertisement["owner"])

    def registration(self):
        return {"application": self.application, "advertisement": self.advertisement,
                "registrations": self.registrations}

    def properties_changed(self, interface, changed, invalidated, sender=None, path=None):
        if not self.application or sender != self.application["owner"]:
            return
        if interface != GATT_CHARACTERISTIC or "Value" not in changed:
            return
        value = plain(changed["Value"])
        self.notifications.append([str(path), value])
        if self.on_frame:
            uuid = self.application["objects"].get(str(path), {}).get(
                GATT_CHARACTERISTIC, {}).get("UUID", "")
            for device in sorted(self.subscribed):
                for central in self.loopback.centrals_of(device):
                    for byte in value:
                        self.on_frame({"type": "notify", "central": central,
                                       "characteristic": uuid.upper(), "value": byte})

    def barrier(self, done):
        """Runs `done` once the application answered a ping sent now: every message it sent
        before has been handled by then."""
        if not self.application:
            done()
            return
        self.bus.call_async(self.application["owner"], "/", PEER, "Ping", "", (),
                            lambda: done(), lambda exception: done())

    # ---- Reads and writes of a central.

    def characteristic_path(self, uuid):
        if not self.application:
            return None
        for path, interfaces in self.application["objects"].items():
            if interfaces.get(GATT_CHARACTERISTIC, {}).get("UUID", "").lower() == uuid.lower():
                return path
        return None

    def options(self, device, offset):
        return {"offset": dbus.UInt16(offset), "device": dbus.ObjectPath(device),
                "mtu": dbus.UInt16(READ_PAYLOAD + 1), "link": "LE"}

    def read(self, device, uuid, offset, done):
        path = self.characteristic_path(uuid)
        if path is None:
            done({"error": "no such characteristic"})
            return

        def replied(result):
            if "error" in result:
                done(refusal(result["error"], ATT_READ_NOT_PERMITTED))
                return
            done({"bytes": base64.b64encode(bytes(result["reply"][0])).decode()})

        self.call_application(path, GATT_CHARACTERISTIC, "ReadValue", "a{sv}",
                              (self.options(device, offset),), replied)

    def write(self, device, uuid, offset, value, done):
        path = self.characteristic_path(uuid)
        if path is None:
            done({"error": "no such characteristic"})
            return
        options = self.options(device, offset)
        options["type"] = "request"

        def replied(result):
            done(refusal(result["error"], ATT_WRITE_NOT_PERMITTED) if "error" in result else {})

        self.call_application(path, GATT_CHARACTERISTIC, "WriteValue", "aya{sv}",
                              (dbus.ByteArray(value), options), replied)


# ---- The loopback for the phone model.

def frame(message):
    body = json.dumps(message, ensure_ascii=False).encode()
    return struct.pack(">I", len(body)) + body


class FrameSocket:
    """Frames in and out of one stream socket, read from the GLib main loop."""

    def __init__(self, sock, receiver, ended):
        self.sock = sock
        self.buffer = b""
        self.receiver = receiver
        self.ended = ended
        GLib.io_add_watch(sock.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self.readable)

    def send(self, message):
        self.sock.sendall(frame(message))

    def readable(self, fd, condition):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.ended()
            return False
        self.buffer += data
        while len(self.buffer) >= 4:
            (size,) = struct.unpack(">I", self.buffer[:4])
            if len(self.buffer) < 4 + size:
                break
            body, self.buffer = self.buffer[4:4 + size], self.buffer[4 + size:]
            self.receiver(json.loads(body))
        return True


class Loopback:
    def __init__(self, standin, harness_path, loop):
        self.standin = standin
        self.loop = loop
        self.devices = {}  # central UUID of the peer to device path
        standin.loopback = self
        standin.on_frame = self.to_peer
        harness = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        harness.connect(harness_path)
        self.harness = FrameSocket(harness, self.from_harness, loop.quit)
        self.folder = tempfile.mkdtemp(prefix="quillmere-standin-")  # 0700
        self.path = os.path.join(self.folder, "peripheral.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        previous = os.umask(0o177)
        try:
            self.listener.bind(self.path)
        finally:
            os.umask(previous)
        self.listener.listen(1)
        self.peer = None
        GLib.io_add_watch(self.listener.fileno(), GLib.IO_IN, self.accept)

    def close(self):
        for path in (self.path,):
            if os.path.exists(path):
                os.unlink(path)
        os.rmdir(self.folder)

    def accept(self, fd, condition):
        sock, _ = self.listener.accept()
        credentials = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                      struct.calcsize("3i"))
        _, uid, _ = struct.unpack("3i", credentials)
        if uid != os.getuid() or self.peer is not None:
            sock.close()
            return True
        self.peer = FrameSocket(sock, self.from_peer, self.loop.quit)
        return False

    def to_peer(self, message):
        if self.peer:
            self.peer.send(message)

    def centrals_of(self, device):
        return [central for central, path in self.devices.items() if path == device]

    def device_of(self, central):
        path = self.devices.get(central)
        if path is None:
            path = self.standin.connect_device().path
            self.devices[central] = path
        return path

    def from_harness(self, message):
        if message.get("type") == "done":
            # After every notification the host sent before it finished the command.
            self.standin.barrier(lambda: self.to_peer(message))
        else:
            self.to_peer(message)

    def from_peer(self, message):
        kind = message.get("type")
        if kind == "state":
            state = message.get("state")
            if state in ("poweredOn", "poweredOff"):
                self.standin.set_powered(state == "poweredOn")
        elif kind == "unsubscribe":
            path = self.devices.pop(message.get("central"), None)
            if path:
                self.standin.disconnect_device(path)
        elif kind in ("read", "write"):
            self.request(message)
        else:
            self.harness.send(message)

    def request(self, message):
        number = message["id"]
        if not self.standin.application:
            self.to_peer({"type": "answer", "id": number, "result": 0x0A})
            return
        device = self.device_of(message["central"])

        def answered(result):
            answer = {"type": "answer", "id": number, "result": result.get("att", 0)}
            if "error" in result and "att" not in result:
                answer["result"] = 0x0A
            if message["type"] == "read" and "bytes" in result:
                data = base64.b64decode(result["bytes"])[:READ_PAYLOAD]
                answer["bytes"] = base64.b64encode(data).decode()
            self.to_peer(answer)

        if message["type"] == "read":
            self.standin.read(device, message["characteristic"], message["offset"], answered)
        else:
            self.standin.write(device, message["characteristic"], message["offset"],
                               base64.b64decode(message.get("bytes", "")), answered)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--adapter", choices=("full", "plain", "none"), default="full")
    parser.add_argument("--powered", action="store_true")
    parser.add_argument("--denied", action="store_true")
    parser.add_argument("--loopback")
    arguments = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(arguments.address)
    standin = StandIn(bus, arguments.adapter, arguments.powered, arguments.denied)
    standin.bus_name = dbus.service.BusName(BLUEZ, bus)  # held while running
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loopback = Loopback(standin, arguments.loopback, loop) if arguments.loopback else None
    print("ready", flush=True)
    if loopback:
        print(f"listening {loopback.path}", flush=True)
    try:
        loop.run()
    finally:
        if loopback:
            loopback.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

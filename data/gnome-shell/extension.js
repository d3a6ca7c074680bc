// Quillmere's helper inside GNOME Shell. On Wayland no client can list, stack or place another
// client's windows, so Quillmere asks the compositor through this object on the session bus:
// the user's normal windows, notices of their changes, a few window operations, shields kept
// directly above the windows they cover, and the keyboard kept off filtered processes.
//
// Written as an ES module (GNOME 45 and later); the build derives the GNOME 43 form (imports.gi,
// init()) from this same file, so only the lines marked below may differ between the two.

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';  // module-only

const BUS_NAME = 'com.vantlow.Quillmere.Shell';
const OBJECT_PATH = '/com/vantlow/Quillmere/Shell';
// Our own windows (the shields) carry this application id.
const OWN_APPLICATION_ID = 'com.vantlow.Quillmere';
// A shield's title starts with this, followed by its token.
const SHIELD_TITLE_PREFIX = 'quillmere-shield:';

const INTERFACE = `
<node>
  <interface name="com.vantlow.Quillmere.Shell1">
    <method name="ListWindows"><arg type="s" direction="out" name="json"/></method>
    <method name="MoveResizeWindow">
      <arg type="u" direction="in" name="id"/>
      <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/><arg type="i" direction="in" name="height"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="ActivateWindow">
      <arg type="u" direction="in" name="id"/><arg type="b" direction="out" name="done"/>
    </method>
    <method name="LeaveFullScreen">
      <arg type="u" direction="in" name="id"/><arg type="b" direction="out" name="done"/>
    </method>
    <method name="PlaceShield">
      <arg type="s" direction="in" name="token"/><arg type="u" direction="in" name="target"/>
      <arg type="b" direction="in" name="floating"/><arg type="b" direction="in" name="front"/>
    </method>
    <method name="RemoveShield"><arg type="s" direction="in" name="token"/></method>
    <method name="FilterProcess">
      <arg type="i" direction="in" name="pid"/><arg type="b" direction="out" name="done"/>
    </method>
    <method name="UnfilterProcess"><arg type="i" direction="in" name="pid"/></method>
    <signal name="Changed"><arg type="s" name="what"/></signal>
  </interface>
</node>`;

const OWN_UID = new Gio.Credentials().get_unix_user();

// The uid owning process `pid`; -1 when it cannot be read.
function processOwner(pid) {
    if (!(pid > 0))
        return -1;
    try {
        const info = Gio.File.new_for_path(`/proc/${pid}`).query_info(
            'unix::uid', Gio.FileQueryInfoFlags.NONE, null);
        return info.get_attribute_uint32('unix::uid');
    } catch (e) {
        return -1;
    }
}

class ShieldService {
    constructor() {
        this._ids = new Map();       // MetaWindow → its number
        this._shields = new Map();   // token → {target, floating}
        this._filtered = new Map();  // pid → the bus names that asked
        this._callers = new Map();   // unique bus name → whether it is this user
        this._windowSignals = new Map();
        this._signals = [];
        this._restackPending = false;
    }

    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        const display = global.display;
        this._connect(display, 'window-created', (d, window) => this._watch(window, true));
        this._connect(display, 'notify::focus-window', () => this._focusChanged());
        this._connect(display, 'restacked', () => this._restackLater());
        this._connect(global.workspace_manager, 'active-workspace-changed',
            () => this._emit('workspace'));
        for (const actor of global.get_window_actors())
            this._watch(actor.meta_window, false);
        this._nameOwnerChanged = Gio.DBus.session.signal_subscribe('org.freedesktop.DBus',
            'org.freedesktop.DBus', 'NameOwnerChanged', '/org/freedesktop/DBus', null,
            Gio.DBusSignalFlags.NONE, (c, s, p, i, n, parameters) => {
                const [name, , newOwner] = parameters.deep_unpack();
                if (name.startsWith(':') && newOwner === '')
                    this._callerGone(name);
            });
        this._busName = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._busName);
        Gio.DBus.session.signal_unsubscribe(this._nameOwnerChanged);
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        for (const [window, ids] of this._windowSignals) {
            for (const id of ids)
                window.disconnect(id);
        }
        this._windowSignals.clear();
        if (this._restackSource)
            GLib.source_remove(this._restackSource);
        this._dbus.unexport();
        this._dbus = null;
        this._shields.clear();
        this._filtered.clear();
    }

    _connect(object, signal, handler) {
        this._signals.push([object, object.connect(signal, handler)]);
    }

    // The compositor's own sequence number: it stays while the window lives, also across this
    // extension being disabled and enabled again, and is never given to another window.
    _idOf(window) {
        let id = this._ids.get(window);
        if (id === undefined) {
            id = window.get_stable_sequence();
            this._ids.set(window, id);
        }
        return id;
    }

    _windowById(id) {
        for (const [window, number] of this._ids) {
            if (number === id)
                return window;
        }
        return null;
    }

    // Only the user's own normal windows are seen or touched.
    _isOurs(window) {
        return window.get_window_type() === Meta.WindowType.NORMAL &&
            processOwner(window.get_pid()) === OWN_UID;
    }

    _shieldToken(window) {
        const applicationId = window.get_gtk_application_id() || window.get_wm_class() || '';
        const title = window.get_title() || '';
        if (applicationId !== OWN_APPLICATION_ID || !title.startsWith(SHIELD_TITLE_PREFIX))
            return null;
        return title.substring(SHIELD_TITLE_PREFIX.length);
    }

    _watch(window, announce) {
        if (this._windowSignals.has(window))
            return;
        this._idOf(window);
        const ids = [
            window.connect('unmanaged', () => this._forget(window)),
            window.connect('position-changed', () => this._moved(window)),
            window.connect('size-changed', () => this._moved(window)),
            window.connect('notify::title', () => this._restackLater()),
            window.connect('shown', () => this._restackLater()),
            window.connect('notify::fullscreen', () => this._emit('moved')),
            window.connect('notify::minimized', () => this._emit('moved')),
            window.connect('workspace-changed', () => this._emit('workspace')),
        ];
        this._windowSignals.set(window, ids);
        if (announce) {
            this._emit('created');
            this._restackLater();
        }
    }

    _forget(window) {
        for (const id of this._windowSignals.get(window) ?? [])
            window.disconnect(id);
        this._windowSignals.delete(window);
        this._ids.delete(window);
        this._emit('closed');
    }

    _moved(window) {
        // A covered window drags its shields along at once, not at the client's next pass; a
        // shield placed by the compositor when it first showed goes back onto its window.
        const id = this._ids.get(window);
        const ownToken = this._shieldToken(window);
        for (const [token, shield] of this._shields) {
            if (shield.target === id || token === ownToken)
                this._applyShield(token, shield);
        }
        this._emit('moved');
    }

    _focusChanged() {
        const focus = global.display.focus_window;
        if (focus && this._filtered.has(focus.get_pid()) && this._isOurs(focus)) {
            // The keyboard stays off a filtered process: its shield takes the focus instead,
            // or, without one, no window keeps it.
            const shield = this._shieldWindowOver(this._idOf(focus));
            if (shield)
                shield.focus(global.get_current_time());
            else
                global.display.unset_input_focus?.(global.get_current_time());
        }
        this._emit('focus');
    }

    _emit(what) {
        this._dbus?.emit_signal('Changed', new GLib.Variant('(s)', [what]));
    }

    _shieldWindow(token) {
        for (const actor of global.get_window_actors()) {
            const window = actor.meta_window;
            if (window && this._shieldToken(window) === token)
                return window;
        }
        return null;
    }

    _shieldWindowOver(target) {
        for (const [token, shield] of this._shields) {
            if (shield.target === target)
                return this._shieldWindow(token);
        }
        return null;
    }

    // Puts the shield onto its target's frame and directly above it (or above every window
    // while it floats).
    _applyShield(token, shield) {
        this._placeShield(token, shield);
        this._restackLater();
    }

    _placeShield(token, shield) {
        const window = this._shieldWindow(token);
        const target = this._windowById(shield.target);
        if (!window || !target || !this._isOurs(target))
            return;
        const rect = target.get_frame_rect();
        const now = window.get_frame_rect();
        if (rect.width > 0 && rect.height > 0 &&
            (now.x !== rect.x || now.y !== rect.y || now.width !== rect.width ||
             now.height !== rect.height))
            window.move_resize_frame(false, rect.x, rect.y, rect.width, rect.height);
        if (window.get_workspace() !== target.get_workspace() && target.get_workspace() &&
            !target.is_on_all_workspaces())
            window.change_workspace(target.get_workspace());
        if (shield.floating) {
            if (!window.is_above())
                window.make_above();
        } else if (window.is_above()) {
            window.unmake_above();
        }
    }

    _restackLater() {
        if (this._restackSource)
            return;
        this._restackSource = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._restackSource = 0;
            this._restack();
            return GLib.SOURCE_REMOVE;
        });
    }

    // The compositor orders its window actors anew after every stacking change, so each shield
    // is put back directly above its target's actor every time.
    _restack() {
        const group = global.window_group;
        for (const [token, shield] of this._shields) {
            this._placeShield(token, shield);
            const window = this._shieldWindow(token);
            const target = this._windowById(shield.target);
            if (!window || !target)
                continue;
            const actor = window.get_compositor_private();
            const targetActor = target.get_compositor_private();
            if (!actor || !targetActor || actor.get_parent() !== group ||
                targetActor.get_parent() !== group)
                continue;
            if (shield.floating) {
                if (shield.front) {
                    window.raise();
                    group.set_child_above_sibling(actor, null);
                }
            } else {
                group.set_child_above_sibling(actor, targetActor);
            }
        }
    }

    _describe(window) {
        const rect = window.get_frame_rect();
        const x11 = window.get_client_type() === Meta.WindowClientType.X11;
        const workspace = global.workspace_manager.get_active_workspace();
        const entry = {
            id: this._idOf(window),
            pid: window.get_pid(),
            wm_class: window.get_wm_class() ?? '',
            wm_class_instance: window.get_wm_class_instance() ?? '',
            gtk_application_id: window.get_gtk_application_id() ?? '',
            x11,
            frame: [rect.x, rect.y, rect.width, rect.height],
            full_screen: window.is_fullscreen(),
            minimized: window.minimized,
            showing: !window.minimized && window.showing_on_its_workspace() &&
                window.located_on_workspace(workspace),
            can_move: window.allows_move(),
            can_resize: window.allows_resize(),
        };
        const token = this._shieldToken(window);
        if (token !== null)
            entry.shield = token;
        return entry;
    }

    // Answers only callers of this user; the bus is the user's own, but a name may be shared.
    _checkCaller(invocation) {
        const sender = invocation.get_sender();
        let allowed = this._callers.get(sender);
        if (allowed === undefined) {
            try {
                const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus',
                    '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'GetConnectionUnixUser',
                    new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
                    Gio.DBusCallFlags.NONE, 1000, null);
                allowed = reply.deep_unpack()[0] === OWN_UID;
            } catch (e) {
                allowed = false;
            }
            this._callers.set(sender, allowed);
        }
        if (!allowed) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                'Only the session’s own user may use this object');
        }
        return allowed;
    }

    _callerGone(name) {
        this._callers.delete(name);
        for (const [pid, names] of this._filtered) {
            names.delete(name);
            if (names.size === 0)
                this._filtered.delete(pid);
        }
        for (const [token, shield] of this._shields) {
            if (shield.owner === name)
                this._shields.delete(token);
        }
    }

    _ourWindow(id) {
        const window = this._windowById(id);
        return window && this._isOurs(window) ? window : null;
    }

    ListWindowsAsync(parameters, invocation) {
        if (!this._checkCaller(invocation))
            return;
        const windows = [];
        // Front-most first, in the order the compositor draws them.
        const actors = global.window_group.get_children().filter(a => a.meta_window);
        for (const actor of actors.reverse()) {
            const window = actor.meta_window;
            if (this._isOurs(window))
                windows.push(this._describe(window));
        }
        const focus = global.display.focus_window;
        const answer = {
            focus: focus && this._isOurs(focus) ? this._idOf(focus) : 0,
            screen: (() => {
                const r = global.display.get_monitor_geometry(global.display.get_primary_monitor());
                return [r.x, r.y, r.width, r.height];
            })(),
            windows,
        };
        invocation.return_value(new GLib.Variant('(s)', [JSON.stringify(answer)]));
    }

    MoveResizeWindowAsync([id, x, y, width, height], invocation) {
        if (!this._checkCaller(invocation))
            return;
        const window = this._ourWindow(id);
        if (window) {
            if (width > 0 && height > 0)
                window.move_resize_frame(true, x, y, width, height);
            else
                window.move_frame(true, x, y);
        }
        invocation.return_value(new GLib.Variant('(b)', [window !== null]));
    }

    ActivateWindowAsync([id], invocation) {
        if (!this._checkCaller(invocation))
            return;
        const window = this._ourWindow(id);
        if (window)
            window.activate(global.get_current_time());
        invocation.return_value(new GLib.Variant('(b)', [window !== null]));
    }

    LeaveFullScreenAsync([id], invocation) {
        if (!this._checkCaller(invocation))
            return;
        const window = this._ourWindow(id);
        if (window && window.is_fullscreen())
            window.unmake_fullscreen();
        invocation.return_value(new GLib.Variant('(b)', [window !== null]));
    }

    PlaceShieldAsync([token, target, floating, front], invocation) {
        if (!this._checkCaller(invocation))
            return;
        if (token && this._ourWindow(target)) {
            const shield = {target, floating, front, owner: invocation.get_sender()};
            this._shields.set(token, shield);
            this._applyShield(token, shield);
        }
        invocation.return_value(null);
    }

    RemoveShieldAsync([token], invocation) {
        if (!this._checkCaller(invocation))
            return;
        this._shields.delete(token);
        invocation.return_value(null);
    }

    FilterProcessAsync([pid], invocation) {
        if (!this._checkCaller(invocation))
            return;
        const allowed = processOwner(pid) === OWN_UID;
        if (allowed) {
            if (!this._filtered.has(pid))
                this._filtered.set(pid, new Set());
            this._filtered.get(pid).add(invocation.get_sender());
            this._focusChanged();
        }
        invocation.return_value(new GLib.Variant('(b)', [allowed]));
    }

    UnfilterProcessAsync([pid], invocation) {
        if (!this._checkCaller(invocation))
            return;
        const names = this._filtered.get(pid);
        names?.delete(invocation.get_sender());
        if (names && names.size === 0)
            this._filtered.delete(pid);
        invocation.return_value(null);
    }
}

export default class QuillmereExtension extends Extension {  // module-only
    enable() {
        this._service = new ShieldService();
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}

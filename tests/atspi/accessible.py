"""The program as a screen reader meets it on the accessibility bus: controls found by the text
a user sees (buttons and radio buttons by their own text, other controls by the label that
names them), operated through their actions, texts and the keyboard, and waits that end on
the program's events.

Import only after the desktop's display and session bus are in the environment."""

import ctypes
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import pyatspi  # noqa: E402

# After each event, and at the latest this often, the awaited condition is looked at again
# (a process that ends sends no event).
_RECHECK_S = 0.25


class _Events:
    """Wakes a wait whenever the program reports a change."""

    kinds = ("object:state-changed", "object:children-changed", "object:property-change",
             "object:text-changed", "object:selection-changed", "window", "focus")

    def __init__(self):
        self.seen = False
        self._listener = Atspi.EventListener.new(self._heard)
        for kind in self.kinds:
            self._listener.register(kind)

    def _heard(self, _event):
        self.seen = True

    def wait(self, seconds):
        """Until an event has come since `seen` was cleared, or the time is up."""
        expired = []

        def expire():
            expired.append(True)
            return GLib.SOURCE_REMOVE

        timer = GLib.timeout_add(max(int(seconds * 1000), 1), expire)
        context = GLib.MainContext.default()
        while not self.seen and not expired:
            context.iteration(True)
        if not expired:
            GLib.source_remove(timer)


_events = None


def wait_until(condition, timeout, what):
    """condition()'s first true value; fails the test after `timeout` seconds."""
    global _events
    if _events is None:
        _events = _Events()
    deadline = time.monotonic() + timeout
    while True:
        # An event while the condition is looked at still wakes the wait that follows.
        _events.seen = False
        result = condition()
        if result:
            return result
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        _events.wait(min(remaining, _RECHECK_S))


def _alive(node):
    try:
        return node is not None and node.getState() is not None
    except GLib.Error:
        return False


def _has(node, state):
    try:
        return node.getState().contains(state)
    except GLib.Error:
        return False


has_state = _has


def showing(node):
    return _has(node, pyatspi.STATE_SHOWING)


def enabled(node):
    return _has(node, pyatspi.STATE_SENSITIVE)


def applications():
    """The programs on the bus: (process id, name, application)."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None:
                found.append((app.get_process_id(), app.name, app))
        except GLib.Error:
            continue
    return found


def application(pid):
    """The program with this process id on the bus, or None."""
    for app_pid, _, app in applications():
        if app_pid == pid:
            # Always the program's present state, never a copy of an older one.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def windows(app):
    """The program's top-level windows."""
    found = []
    for i in range(app.childCount):
        try:
            window = app.getChildAtIndex(i)
        except GLib.Error:
            continue
        if window is not None:
            found.append(window)
    return found


def _descendants(node):
    try:
        count = node.childCount
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except GLib.Error:
            continue
        if child is None:
            continue
        yield child
        yield from _descendants(child)


def find_all(root, role, name=None, only_showing=True):
    """The controls under `root` of this role (any role for None) and name."""
    found = []
    for node in _descendants(root):
        try:
            if (role is not None and node.getRole() != role) or (
                    name is not None and node.name != name):
                continue
        except GLib.Error:
            continue
        if not only_showing or showing(node):
            found.append(node)
    return found


def shows_name(root, name):
    """True while a control under `root` of any kind shows itself by this name."""
    try:
        return any(node.name == name and showing(node) for node in _descendants(root))
    except GLib.Error:
        return False


def find(root, role, name):
    """The one showing control of this role and name, or None."""
    matches = find_all(root, role, name)
    if len(matches) > 1:
        raise AssertionError(f"{len(matches)} controls named {name!r}")
    return matches[0] if matches else None


def labelled_by(root, label_text):
    """The showing control that the label with this visible text names, or None."""
    for label in find_all(root, pyatspi.ROLE_LABEL, label_text):
        for relation in label.getRelationSet():
            if relation.getRelationType() != pyatspi.RELATION_LABEL_FOR:
                continue
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                if _alive(target) and showing(target):
                    return target
    return None


# Controls that name themselves by their own text, and those that a label must name.
_SELF_NAMED = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_CHECK_BOX,
               pyatspi.ROLE_TOGGLE_BUTTON)
SELF_NAMED = _SELF_NAMED
_LABEL_NAMED = (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
                pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_LIST, pyatspi.ROLE_SLIDER)


def label_of(node):
    """The text of the label that names the control, or None."""
    for relation in node.getRelationSet():
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(relation.getNTargets()):
            label = relation.getTarget(i)
            if _alive(label) and label.name:
                return label.name
    return None


# Displays that say something without a text of their own: they need a name that says what.
_DISPLAYS = (pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_STATUS_BAR)


def unnamed_controls(root):
    """The showing controls that a user could not find by a text on the screen."""
    unnamed = []

    def visit(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None or not showing(child):
                continue
            role = child.getRole()
            label = label_of(child) if role in _LABEL_NAMED else None
            if role in _SELF_NAMED and not child.name:
                unnamed.append(f"{child.getRoleName()} without a name")
            elif role in _LABEL_NAMED and label is None:
                unnamed.append(f"{child.getRoleName()} {child.name!r} without a label")
            elif role == pyatspi.ROLE_COMBO_BOX and child.name != label:
                # Heard as its entry, a list box is not found by what the screen calls it.
                unnamed.append(f"combo box {label!r} heard as {child.name!r}")
            elif role in _DISPLAYS and not child.name:
                unnamed.append(f"{child.getRoleName()} without a name")
            elif role == pyatspi.ROLE_UNKNOWN:
                unnamed.append(f"a control of unknown kind named {child.name!r}")
            # A list's entries speak for themselves.
            if role not in _LABEL_NAMED:
                visit(child)

    visit(root)
    return unnamed


def do_action(node, action):
    """Runs the control's action of this name ("Press", "Toggle", "ShowMenu")."""
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        raise AssertionError(f"{node.name!r} offers {names}, not {action!r}")
    if not actions.doAction(names.index(action)):
        raise AssertionError(f"{node.name!r} refused {action!r}")


def click(node):
    """A left click in the middle of the control, where the screen shows it."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")


def choose(box, entry_starts, timeout):
    """Opens the list box and clicks the entry that starts so, as a user does."""
    do_action(box, "ShowMenu")
    item = wait_until(
        lambda: next((i for i in find_all(box, pyatspi.ROLE_LIST_ITEM)
                      if i.name.startswith(entry_starts)), None),
        timeout, f"the entry {entry_starts!r} of the list {box.name!r}")
    click(item)
    wait_until(lambda: text_of(box).startswith(entry_starts), timeout,
               f"the list showing {entry_starts!r}")


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def _keycodes(keysyms):
    """The display's key codes for X key names ("Control_L", "Tab"), from its own key map."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = (ctypes.c_void_p, ctypes.c_ulong)
    x11.XCloseDisplay.argtypes = (ctypes.c_void_p,)
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display to read the key map from")
    try:
        return [x11.XKeysymToKeycode(display, x11.XStringToKeysym(k.encode())) for k in keysyms]
    finally:
        x11.XCloseDisplay(display)


def press_keys(*keysyms):
    """Holds the keys down in this order and lets them go the other way round, as fingers do:
    the window with the keyboard hears what the display's key map makes of them."""
    codes = _keycodes(keysyms)
    for code in codes:
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
    for code in reversed(codes):
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)


def checked(node):
    return _has(node, pyatspi.STATE_CHECKED)


def busy(node):
    return _has(node, pyatspi.STATE_BUSY)


def replace_text(node, text):
    """Takes the keyboard to the edit, clears it and types `text` key by key."""
    do_action(node, "SetFocus")
    wait_until(lambda: _has(node, pyatspi.STATE_FOCUSED), 30, "the edit focused")
    node.queryEditableText().deleteText(0, len(text_of(node)))
    type_text(text)


def text_of(node):
    return node.queryText().getText(0, -1)

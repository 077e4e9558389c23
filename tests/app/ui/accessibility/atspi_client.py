#!/usr/bin/python3
"""A screen-reader client of the Tallyglass window over AT-SPI.

  walk  reads the whole accessible tree (names, roles, states, descriptions,
        text, values, action names) again and again, and between walks asks
        for all of the window's properties at once, as an inspector does;
  act   opens the capture, plays it with writing on, then pauses, resumes,
        seeks, writes, changes the scoreboard and the home team, stops and
        plays again, all through accessibility actions.

Both run for --seconds once the window is on the bus and exit non-zero on any
error. Nothing is cached on this side: every read is a call to the window.
"""

import argparse
import os
import sys
import time
import traceback

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

APP_NAME = "Tallyglass"
# Errors that mean only that the object asked about is gone, which is not a
# fault while widgets really do come and go. The window dying is never one:
# its calls then fail with NoReply / ServiceUnknown / Disconnected. libatspi
# passes Qt's UnknownObject reply on as "No such object path" without its name.
GONE = ("UnknownObject", "UnknownMethod", "does not exist", "No such object path")


def find_app(timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME:
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        time.sleep(0.2)
    raise RuntimeError("no accessible application named %s appeared within %d s" % (APP_NAME, timeout))


def interfaces(node):
    return set(node.get_interfaces())


def read(node):
    """What a screen reader says about one object; returns its children."""
    node.name
    node.getRoleName()
    node.getState().getStates()
    # Whose label it is, and what it labels: screen readers ask for every object they speak.
    for relation in node.getRelationSet():
        [relation.getTarget(i) for i in range(relation.getNTargets())]
    kinds = interfaces(node)
    if "Text" in kinds:
        text = node.queryText()
        text.getText(0, text.characterCount)
    if "Value" in kinds:
        node.queryValue().currentValue
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def walk(app):
    """Reads every object under `app`; returns (objects read, objects gone meanwhile)."""
    seen = vanished = 0
    stack = [app]
    while stack:
        node = stack.pop()
        if node is None:
            vanished += 1
            continue
        try:
            stack.extend(read(node))
            seen += 1
        except GLib.GError as error:
            if not gone(error):
                raise
            vanished += 1
    return seen, vanished


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def gone(error):
    return any(mark in str(error) for mark in GONE)


def nodes(root):
    """Every object under `root`, depth first, skipping those that go meanwhile."""
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except GLib.GError as error:
            if not gone(error):
                raise
            continue
        yield node
        stack.extend(reversed(children))


def find(app, name, roles=None, visible=True):
    """The first object named `name` (with one of `roles`), shown on screen when `visible`."""
    for node in nodes(app):
        if node.name == name and (roles is None or node.getRoleName() in roles) and (not visible or showing(node)):
            return node
    return None


def wait_for(what, probe, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    raise RuntimeError("gave up waiting for " + what)


def act_on(node, *names):
    action = node.queryAction()
    available = [action.getName(i) for i in range(action.nActions)]
    for i, name in enumerate(available):
        if name.lower() in names:
            if not action.doAction(i):
                raise RuntimeError("%r refused %s" % (node.name, name))
            return name
    raise RuntimeError("%r offers %s, none of %s" % (node.name, available, names))


BUTTONS = ("push button", "toggle button", "radio button", "page tab")


def press(app, name, timeout=20):
    button = wait_for('an enabled "%s"' % name, lambda: (lambda b: b if b and enabled(b) else None)(find(app, name, BUTTONS)), timeout)
    act_on(button, "press", "click", "toggle")


class Actor:
    def __init__(self, app, out):
        self.app = app
        self.out = out
        self.done = {}

    def count(self, what):
        self.done[what] = self.done.get(what, 0) + 1

    def button(self, *names):
        for name in names:
            node = find(self.app, name, BUTTONS)
            if node is not None:
                return node
        return None

    def start(self):
        press(self.app, "Saved capture")
        press(self.app, "Open Capture…")
        wait_for("the capture to load", lambda: find(self.app, "Play", BUTTONS) and enabled(find(self.app, "Play", BUTTONS)), 30)
        press(self.app, "Play")
        self.count("play")
        self.choose_home_team()
        press(self.app, "Start Writing", 30)
        clock = os.path.join(self.out, "clock.txt")
        wait_for("clock.txt to be written", lambda: os.path.exists(clock), 30)
        self.count("write")

    def press_pair(self, first, then):
        """Presses `first` when it is offered, then `then` (Pause then Resume, Stop then Play)."""
        button = self.button(first)
        if button is not None and enabled(button):
            act_on(button, "press")
            self.count(first.lower())
            time.sleep(0.3)
            press(self.app, then)
            self.count(then.lower())

    def seek(self):
        slider = find(self.app, "Replay position", ("slider",))
        if slider is None or not enabled(slider):
            return
        value = slider.queryValue()
        low, high = value.minimumValue, value.maximumValue
        step = self.done.get("seek", 0) % 5
        target = low + (high - low) * (0.1 + 0.15 * step)
        value.currentValue = target
        # The replay goes there: the slider follows the replay's position, so a value
        # the window ignored would be put back within a state or two. Units are ms.
        time.sleep(0.6)
        now = slider.queryValue().currentValue
        if not (target - 1000 <= now <= target + 5000):
            raise RuntimeError("set the replay position to %d ms, it shows %d ms" % (target, now))
        self.count("seek")

    def write(self):
        start = self.button("Start Writing")
        if start is not None and enabled(start):
            act_on(start, "press")
            self.count("write")

    def choose_scoreboard(self):
        combo = None
        for node in self.combos():
            if "Ch " in (node.name or "") or "Select Pool Scoreboard" in (node.name or ""):
                combo = node
        if combo is None:
            raise RuntimeError("no scoreboard picker in the tree")
        items = self.items(combo)
        labels = [item.name for item in items]
        current = combo.name
        others = [item for item in items if item.name != current and " · Ch " in (item.name or "")]
        if not others:
            raise RuntimeError("only one scoreboard to choose from: %s" % labels)
        target = others[self.done.get("choose", 0) % len(others)]
        # As a screen reader does: open the list, then select the entry in it.
        act_on(combo, "showmenu", "press")
        act_on(target, "toggle", "press", "select")
        wait_for("the scoreboard picker to show %r" % target.name,
                 lambda: any(node.name == target.name for node in self.combos()), 5)
        self.count("choose")

    def choose_home_team(self):
        """Switches the home team between Dark and Light; the first time, "Not set" goes away."""
        dark = wait_for('the "Dark" segment', lambda: find(self.app, "Dark", BUTTONS), 5)
        target = "Light" if dark.getState().contains(pyatspi.STATE_CHECKED) else "Dark"
        press(self.app, target, 5)
        wait_for("the home team to be " + target,
                 lambda: (lambda b: b is not None and b.getState().contains(pyatspi.STATE_CHECKED))(
                     find(self.app, target, BUTTONS)), 5)
        self.count("home team")

    def combos(self):
        return [node for node in nodes(self.app) if node.getRoleName() == "combo box" and showing(node)]

    def items(self, combo):
        return [node for node in nodes(combo) if node.getRoleName() in ("list item", "menu item", "table cell")]

def listen():
    """Asks for the window's events as a screen reader does, so it sends them all;
    returns a function that takes in what has arrived and counts it."""
    received = [0]

    def on_event(event):
        received[0] += 1
        event.source.name  # what a screen reader speaks on most events

    for kind in ("object:", "window:", "focus:"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    context = GLib.MainContext.default()

    def take_in():
        while context.iteration(False):
            pass
        return received[0]

    return take_in


class RawPeer:
    """The window on the accessibility bus, for calls that libatspi never makes."""

    ROOT = "/org/a11y/atspi/accessible/root"
    DEAD = ("NoReply", "ServiceUnknown", "Disconnected", "NameHasNoOwner")

    def __init__(self):
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.name = None
        for name, path in self.call("org.a11y.atspi.Registry", self.ROOT, "org.a11y.atspi.Accessible", "GetChildren")[0]:
            try:
                if self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")))[0] == APP_NAME:
                    self.name = name
            except GLib.GError:
                pass
        if self.name is None:
            raise RuntimeError("no connection of %s on the accessibility bus" % APP_NAME)

    def call(self, name, path, interface, method, parameters=None):
        return self.bus.call_sync(name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
                                  10000, None).unpack()

    def ask_all_properties(self):
        """Properties.GetAll on the window's root: refused or answered, never the end of the window."""
        try:
            self.call(self.name, self.ROOT, "org.freedesktop.DBus.Properties", "GetAll",
                      GLib.Variant("(s)", ("org.a11y.atspi.Accessible",)))
        except GLib.GError as error:
            if any(mark in str(error) for mark in self.DEAD):
                raise RuntimeError("the window went away when asked for all its properties: %s" % error)


def run_walk(seconds):
    app = find_app(30)
    peer = RawPeer()
    take_in = listen()
    deadline = time.monotonic() + seconds
    walks = objects = gone = 0
    while time.monotonic() < deadline:
        seen, vanished = walk(app)
        peer.ask_all_properties()
        take_in()
        walks += 1
        objects += seen
        gone += vanished
    print("walked the tree %d times: %d objects read, %d gone while being read, %d events" %
          (walks, objects, gone, take_in()))
    if walks < 1:
        raise RuntimeError("no full walk of the tree in %d s" % seconds)


def run_act(seconds, out):
    app = find_app(30)
    actor = Actor(app, out)
    actor.start()
    deadline = time.monotonic() + seconds
    # The scoreboard changes while writing is off (pausing and seeking stop it), as
    # an operator would do it; writing is on again right after.
    steps = [lambda: actor.press_pair("Pause", "Resume"), actor.seek, actor.choose_scoreboard,
             actor.choose_home_team, actor.write, lambda: actor.press_pair("Stop", "Play"), actor.write]
    step = 0
    while time.monotonic() < deadline:
        steps[step % len(steps)]()
        step += 1
        time.sleep(0.4)
    print("actions: " + ", ".join("%s %d" % item for item in sorted(actor.done.items())))
    missing = [what for what in ("play", "pause", "resume", "seek", "choose", "home team", "write")
               if not actor.done.get(what)]
    if missing:
        raise RuntimeError("never done: " + ", ".join(missing))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=("walk", "act"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--out", default="")
    args = parser.parse_args()
    try:
        if args.role == "walk":
            run_walk(args.seconds)
        else:
            run_act(args.seconds, args.out)
    except Exception:
        traceback.print_exc()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""QuentaCfg's setup wizard as a screen reader meets it: pages known by their title band,
buttons and controls by the texts a user sees.

Import only after the desktop's display and session bus are in the environment."""

WAIT_S = 60  # generous: the suites run side by side, sanitized too


def await_on_bus(desktop, process, what):
    """The started `process` as an application on the accessibility bus."""
    import accessible as a

    def running():
        code = process.poll()
        if code is not None:
            raise AssertionError(f"{what} ended early with {code}")
        return a.application(process.pid)

    try:
        return a.wait_until(running, WAIT_S, f"{what} on the accessibility bus")
    except AssertionError as e:
        on_bus = [(pid, name) for pid, name, _ in a.applications()]
        raise AssertionError(f"{e}; on the bus: {on_bus}; ended: "
                             f"{desktop.processes.ended()}") from None


class Wizard:
    """A running QuentaCfg on the test's desktop, driven through its wizard."""

    def __init__(self, desktop, process):
        import accessible as a

        self.a = a
        self.process = process
        self._processes = desktop.processes
        self.app = await_on_bus(desktop, process, "the program")
        self.sheet = a.wait_until(lambda: self.dialog(), WAIT_S, "the wizard's window")

    def dialog(self):
        self.assert_running()
        windows = self.a.find_all(self.app, self.a.pyatspi.ROLE_DIALOG, "Quenta Configurator")
        return windows[0] if windows else None

    def assert_running(self):
        code = self.process.poll()
        if code is not None:
            raise AssertionError(f"the program ended early with {code}")

    def shows_page(self, title):
        """True while the page with this title band is the one shown."""
        self.assert_running()
        return self.a.find(self.sheet, self.a.pyatspi.ROLE_LABEL, title) is not None

    def await_page(self, title):
        """Waits for the page; every control on it must be one a user finds by a text."""
        self.a.wait_until(lambda: self.shows_page(title), WAIT_S, f"the page {title!r}")
        unnamed = self.a.unnamed_controls(self.sheet)
        if unnamed:
            raise AssertionError(f"on the page {title!r}: " + "; ".join(unnamed))

    def button(self, name):
        """The sheet's button of this name once it can be pressed."""
        a = self.a

        def ready():
            self.assert_running()
            b = a.find(self.sheet, a.pyatspi.ROLE_PUSH_BUTTON, name)
            return b if b is not None and a.enabled(b) else None

        return a.wait_until(ready, WAIT_S, f"the button {name!r}")

    def press(self, name):
        self.a.do_action(self.button(name), "Press")

    def control(self, label):
        a = self.a
        return a.wait_until(lambda: a.labelled_by(self.sheet, label), WAIT_S,
                            f"the control labelled {label!r}")

    def choose(self, label, entry_starts):
        """Opens the list that this label names and clicks its entry, as a user does."""
        self.a.choose(self.control(label), entry_starts, WAIT_S)

    def take_mode(self, mode, port):
        """From the welcome page: the mode whose button says `mode`, then the serial port whose
        entry starts with `port`, as a user takes them; the page after the port's is next."""
        a = self.a
        self.await_page("Welcome to the Quenta Configurator")
        button = a.find(self.sheet, a.pyatspi.ROLE_RADIO_BUTTON, mode)
        if button is None:
            raise AssertionError(f"no mode {mode!r}")
        a.do_action(button, "Toggle")
        a.wait_until(lambda: a.checked(button), WAIT_S, f"the mode {mode!r} chosen")
        self.press("Next >")
        self.await_page("Serial port")
        self.choose("Serial port:", port)
        self.press("Next >")

    def await_end(self):
        self.a.wait_until(lambda: self.process.poll() is not None, WAIT_S, "the program's end")
        return self.process.returncode

    def close(self):
        self._processes.stop(self.process)

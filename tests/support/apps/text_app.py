#!/usr/bin/python3
"""An ordinary application with one focused text field, for the typing tests.

    text_app.py TOOLKIT TITLE [FILE]

TOOLKIT is gtk3 or gtk4 (an entry), qt5 (a line edit), tk (a text widget) or vte (a terminal whose shell
appends what it reads, byte for byte, to FILE). The window is titled TITLE. Once the field has the keyboard
focus the program prints "ready". Then it answers lines on standard input: "text" with "text " and the
field's content as UTF-8 in hexadecimal (a terminal: "text" alone, the test reads FILE), "clear" with
"cleared" once the field is empty, and "keys" with "keys " and the key presses the window got, one a line
as "<key name> <modifier state>", in hexadecimal (gtk3 only; the others answer "keys" alone).
"""

import os
import sys


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Protocol:
    """Reads the test's requests; `content` and `clear` are the toolkit's."""

    def __init__(self, content, clear, keys=lambda: None):
        self.content = content
        self.clear = clear
        self.keys = keys
        self.pending = b""

    def readable(self):
        data = os.read(0, 4096)
        if not data:
            os._exit(0)
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            if line == b"text":
                text = self.content()
                answer("text" if text is None else "text " + text.encode("utf-8", "surrogatepass").hex())
            elif line == b"clear":
                self.clear()
                answer("cleared")
            elif line == b"keys":
                keys = self.keys()
                answer("keys" if keys is None else "keys " + "\n".join(keys).encode("utf-8").hex())
        return True


def run_gtk(version, title, path):
    import gi
    gi.require_version("Gtk", version)
    if path:
        gi.require_version("Vte", "2.91")
    from gi.repository import GLib, Gtk

    if path:
        from gi.repository import Vte
        field = Vte.Terminal()
        field.spawn_sync(Vte.PtyFlags.DEFAULT, None,
                         ["/bin/sh", "-c", 'stty raw -echo && exec cat >>"$0"', path],
                         None, GLib.SpawnFlags.DEFAULT, None, None)
        protocol = Protocol(lambda: None, lambda: None)
    elif version == "3.0":
        field = Gtk.Entry()
        pressed = []
        protocol = Protocol(field.get_text, lambda: field.set_text(""), lambda: pressed)
    else:
        field = Gtk.Entry()
        protocol = Protocol(lambda: field.get_buffer().get_text(), lambda: field.get_buffer().set_text("", 0))

    said = []

    def check_ready(*_):
        focus = window.get_focus()
        focused = focus is not None and (focus == field or focus.is_ancestor(field))
        if not said and window.is_active() and focused:
            said.append(True)
            answer("ready")
        return not said

    if version == "3.0":
        from gi.repository import Gdk
        window = Gtk.Window(title=title)
        window.add(field)
        if not path:
            def record(_, event):
                pressed.append("%s %d" % (Gdk.keyval_name(event.keyval), int(event.state)))
                return False
            window.connect("key-press-event", record)
        window.connect("destroy", lambda *_: os._exit(0))
        window.show_all()
    else:
        window = Gtk.Window(title=title)
        window.set_child(field)
        window.connect("close-request", lambda *_: os._exit(0))
        window.present()
    window.set_default_size(900, 120)
    field.grab_focus()
    GLib.timeout_add(50, check_ready)
    GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, lambda *_: protocol.readable())
    if version == "3.0":
        Gtk.main()
    else:
        loop = GLib.MainLoop()
        loop.run()


def run_qt(title):
    from PyQt5 import QtCore, QtWidgets

    app = QtWidgets.QApplication(["text_app"])
    field = QtWidgets.QLineEdit()
    field.setMaxLength(1 << 20)
    field.setWindowTitle(title)
    field.resize(900, 60)
    field.show()
    field.activateWindow()
    field.setFocus()
    protocol = Protocol(field.text, field.clear)
    notifier = QtCore.QSocketNotifier(0, QtCore.QSocketNotifier.Read)
    notifier.activated.connect(lambda *_: protocol.readable())
    said = []

    def check_ready():
        if not said and field.isActiveWindow() and field.hasFocus():
            said.append(True)
            answer("ready")
            timer.stop()

    timer = QtCore.QTimer()
    timer.timeout.connect(check_ready)
    timer.start(50)
    app.exec_()


def run_tk(title):
    import tkinter

    root = tkinter.Tk()
    root.title(title)
    field = tkinter.Text(root, width=100, height=6)
    field.pack()
    field.focus_force()
    protocol = Protocol(lambda: field.get("1.0", "end-1c"), lambda: field.delete("1.0", "end"))
    root.tk.createfilehandler(0, tkinter.READABLE, lambda *_: protocol.readable())
    said = []

    def check_ready():
        if not said and root.focus_get() is field and root.focus_displayof() is field:
            said.append(True)
            answer("ready")
            return
        field.focus_force()
        root.after(50, check_ready)

    root.after(50, check_ready)
    root.mainloop()


def main():
    toolkit, title = sys.argv[1], sys.argv[2]
    path = sys.argv[3] if len(sys.argv) > 3 else None
    if toolkit == "gtk3":
        run_gtk("3.0", title, None)
    elif toolkit == "gtk4":
        run_gtk("4.0", title, None)
    elif toolkit == "vte":
        run_gtk("3.0", title, path)
    elif toolkit == "qt5":
        run_qt(title)
    elif toolkit == "tk":
        run_tk(title)
    else:
        sys.exit("unknown toolkit " + toolkit)


main()

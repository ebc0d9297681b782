#!/usr/bin/python3
"""Drives the real hongyan window the way a screen reader sees it (AT-SPI).

  window_driver.py --pid PID --subject SUBJECT [--reply TEXT --from ADDRESS]

Finds the mailbox window (信箱) of the process PID, presses F5 (收信), waits
until 收件匣 lists a message with SUBJECT, and with --reply chooses it,
presses 回覆, types TEXT in front of the quote and ADDRESS as the sender,
presses 傳送 and answers the message that it was sent. Says each step on
standard output; exits 1 with the reason when a step does not come.
"""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

KEY_F5 = 0xFFC2


def wait_for(what, find, seconds=30, seen=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = find()
        except gi.repository.GLib.GError:
            found = None  # an object gone while it was read: look again
        if found:
            return found
        time.sleep(0.2)
    print(f"timed out waiting for {what}" + (f" (seen: {seen()})" if seen else ""), flush=True)
    sys.exit(1)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def descendants(node):
    for child in children(node):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def named(node, name, role=None):
    for each in descendants(node):
        if each.get_name() == name and (role is None or each.get_role() == role):
            return each
    return None


def application(pid):
    for app in children(Atspi.get_desktop(0)):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, test):
    for each in children(app):
        if each is not None and test(each):
            return each
    return None


def text_of(node):
    """What a labelled control shows: its text, not its accessible name."""
    if "Text" in node.get_interfaces():
        return Atspi.Text.get_text(node, 0, -1)
    return node.get_name()


def press(node):
    for i in range(Atspi.Action.get_n_actions(node)):
        if Atspi.Action.get_action_name(node, i) in ("Press", "press", "click"):
            return Atspi.Action.do_action(node, i)
    return Atspi.Action.do_action(node, 0)


def subject_rows(table):
    """What the message list says of each row's subject cell: the row read
    out ("未讀，主旨：…，寄件人：…")."""
    subject = next(c for c in range(table.get_n_columns())
                   if table.get_column_description(c) == "主旨")
    return [table.get_accessible_at(row, subject).get_name() for row in range(table.get_n_rows())]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--subject", required=True)
    parser.add_argument("--reply")
    parser.add_argument("--shown", help="with --reply: text the message shows")
    parser.add_argument("--from", dest="sender")
    options = parser.parse_args()

    app = wait_for("the application", lambda: application(options.pid))
    mailbox = wait_for("the mailbox window", lambda: window(app, lambda w: w.get_name() == "信箱"))
    table = wait_for("the message list", lambda: named(mailbox, "郵件列表"))
    print("window", mailbox.get_name(), flush=True)

    # The keyboard goes to the active window: the window manager's choice.
    wait_for("the window to be active",
             lambda: mailbox.get_state_set().contains(Atspi.StateType.ACTIVE))
    Atspi.generate_keyboard_event(KEY_F5, None, Atspi.KeySynthType.SYM)
    # The list shows 收件匣 once it is there.
    said = f"主旨：{options.subject}，"
    rows = wait_for("the message in the list",
                    lambda: (lambda r: r if any(said in row for row in r) else None)(subject_rows(table)),
                    seen=lambda: subject_rows(table))
    print("listed", " | ".join(rows), flush=True)
    folders = named(mailbox, "資料夾")
    print("folders", " | ".join(f.get_name() for f in descendants(folders)
                                if f.get_role() != Atspi.Role.TABLE_COLUMN_HEADER), flush=True)
    if not options.reply:
        return

    # Plain text and HTML have a box each; one of them is shown.
    bodies = [d for d in descendants(mailbox) if d.get_name() == "郵件本文"]

    def choose():
        # The list read anew after 收信 may drop a choice made meanwhile.
        row = next((i for i, each in enumerate(subject_rows(table)) if said in each), None)
        if row is not None and not table.is_row_selected(row):
            table.add_row_selection(row)
        return next((text_of(b) for b in bodies if options.shown in text_of(b)), None)

    print("shown", wait_for("the message shown", choose, seen=lambda: [text_of(b) for b in bodies]).strip(),
          flush=True)
    press(named(mailbox, "回覆", Atspi.Role.PUSH_BUTTON))
    compose = wait_for("the compose window", lambda: window(app, lambda w: w.get_name() == "Form1"))
    text = wait_for("the text box", lambda: next(
        (d for d in descendants(compose) if d.get_state_set().contains(Atspi.StateType.MULTI_LINE)
         and d.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)), None))
    wait_for("the quote", lambda: "寫道" in text_of(text))
    Atspi.EditableText.insert_text(text, 0, options.reply, len(options.reply))

    # The sender's box is the line box beside the label 寄件人.
    label = named(compose, "寄件人", Atspi.Role.LABEL)
    label_y = Atspi.Component.get_extents(label, Atspi.CoordType.WINDOW).y
    boxes = [d for d in children(compose) if d.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)
             and not d.get_state_set().contains(Atspi.StateType.MULTI_LINE)]
    sender = min(boxes, key=lambda b: abs(
        Atspi.Component.get_extents(b, Atspi.CoordType.WINDOW).y - label_y))
    Atspi.EditableText.set_text_contents(sender, options.sender)
    print("reply", text_of(text).split("\n")[0], flush=True)

    press(named(compose, "傳送", Atspi.Role.PUSH_BUTTON))
    told = wait_for("the answer", lambda: next(
        (w for w in children(app) if w is not None and any(
            "發送成功" in (d.get_name() or "") for d in descendants(w))), None))
    button = next(d for d in descendants(told) if d.get_role() == Atspi.Role.PUSH_BUTTON)
    press(button)
    print("sent", flush=True)


if __name__ == "__main__":
    main()

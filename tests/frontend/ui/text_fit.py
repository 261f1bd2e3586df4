#!/usr/bin/env python3
"""Reads the driver's text-fit lines for one window on standard input and
names every shown control whose text needs more room than the control
gives it, and every two shown controls that lie on each other. The
controls given by id as arguments stand behind others by design (a tab
control behind its pages): they are left out of the overlap check, and a
control that starts inside one must end inside it. Exit status 1 when it
found anything.

    qel-ui-driver text-fit CLASS | text_fit.py WHERE [BEHIND_ID...]
"""
import sys


def main():
    where = sys.argv[1] if len(sys.argv) > 1 else "the window"
    behind = set(sys.argv[2:])
    shown = []
    frames = []
    problems = []
    for line in sys.stdin:
        fields = line.rstrip("\r\n").split("|", 6)
        if len(fields) < 7:
            continue
        control, cls, visible, place, needed, room, text = fields
        if visible != "1":
            continue
        x, y, w, h = (int(v) for v in place.split())
        need_w, need_h = (int(v) for v in needed.split())
        room_w, room_h = (int(v) for v in room.split())
        name = f"{cls} {control}" + (f' "{text}"' if text else "")
        if need_w > room_w or need_h > room_h:
            problems.append(f"{where}: {name} needs {need_w}x{need_h} for its text and has {room_w}x{room_h}")
        if control in behind:
            frames.append((name, x, y, w, h))
        else:
            shown.append((name, x, y, w, h))
    for i, (a, ax, ay, aw, ah) in enumerate(shown):
        for b, bx, by, bw, bh in shown[i + 1:]:
            if ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah:
                problems.append(f"{where}: {a} at {ax},{ay} {aw}x{ah} and {b} at {bx},{by} {bw}x{bh} lie on each other")
    for frame, fx, fy, fw, fh in frames:
        for a, ax, ay, aw, ah in shown:
            starts_inside = fx <= ax < fx + fw and fy <= ay < fy + fh
            if starts_inside and (ax + aw > fx + fw or ay + ah > fy + fh):
                problems.append(f"{where}: {a} at {ax},{ay} {aw}x{ah} reaches out of {frame} at {fx},{fy} {fw}x{fh}")
    for problem in problems:
        print(problem)
    if not shown:
        print(f"{where}: no controls to check")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

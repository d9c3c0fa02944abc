#!/usr/bin/env python3
"""Draws docs/rom-layout.svg, the picture of a ROM image's pages and blocks
for the largest program (502 sectors). Run it again after changing it:

    python3 docs/draw_layout.py
"""
import os

PAGE, LOADER, SECTOR, LIMIT = 8192, 192, 128, 64256
FIRST_ROOM, ROOM = PAGE - LOADER - 3, PAGE - 3

# Pixels: each page is a row; framing bytes are drawn wider than to scale,
# or they would not show.
LEFT, TOP, ROW, GAP, WIDTH, FRAME = 150, 96, 34, 12, 720, 12
COLOURS = {"loader": "#c9b3e6", "length": "#f2a65a", "data": "#8ecae6",
           "continue": "#e76f51", "last": "#2a9d8f", "free": "#ffffff"}


def blocks(n):
    """(offset, length, more) of each block of a program of n bytes."""
    result, offset, at, room = [], 0, LOADER, FIRST_ROOM
    while offset < n:
        length = min(room, n - offset)
        offset += length
        result.append((at, length, offset < n))
        at += length + 3
        room = ROOM
    return result


def rect(x, y, w, h, fill, title):
    return (f'<rect x="{x:.1f}" y="{y}" width="{w:.1f}" height="{h}" fill="{fill}" '
            f'stroke="#333" stroke-width="0.8"><title>{title}</title></rect>')


def text(x, y, content, size=12, anchor="start", weight="normal"):
    return (f'<text x="{x:.1f}" y="{y}" font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}">{content}</text>')


def draw(n):
    scale = (WIDTH - 3 * FRAME) / PAGE
    layout = blocks(n)
    pages = len(layout)
    height = TOP + pages * (ROW + GAP) + 150
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{LEFT + WIDTH + 60}" '
             f'height="{height}" font-family="DejaVu Sans, Helvetica, Arial, sans-serif">',
             f'<rect width="100%" height="100%" fill="white"/>',
             text(20, 30, f"A zandor ROM image: the largest program, {n} bytes "
                          f"({n // SECTOR} sectors), {len(layout)} blocks, "
                          f"{LOADER + n + 3 * len(layout)} bytes", 16, weight="bold"),
             text(20, 52, "One row per 8192-byte page. Every block but the last fills "
                          "its page, so each later block starts on a page boundary.", 12),
             text(20, 70, "Framing bytes are drawn wider than to scale.", 12)]
    for number, (at, length, more) in enumerate(layout, 1):
        page = at // PAGE
        y = TOP + page * (ROW + GAP)
        parts.append(text(LEFT - 10, y + 14, f"page {page}", 12, "end", "bold"))
        parts.append(text(LEFT - 10, y + 28, f"offset {page * PAGE}", 11, "end"))
        x = LEFT
        if page == 0:
            w = LOADER * scale
            parts.append(rect(x, y, w, ROW, COLOURS["loader"], "loader area, 192 bytes"))
            parts.append(text(x + w / 2, y + ROW + 11, "loader", 10, "middle"))
            x += w
        parts.append(rect(x, y, FRAME * 2, ROW, COLOURS["length"],
                          f"length {length} = 0x{length:04X}: bytes 0x{length & 0xFF:02X} "
                          f"0x{length >> 8:02X}"))
        x += FRAME * 2
        w = length * scale
        parts.append(rect(x, y, w, ROW, COLOURS["data"], f"block {number}: {length} bytes"))
        parts.append(text(x + w / 2, y + 22, f"block {number}: {length} program bytes",
                          12, "middle"))
        x += w
        parts.append(rect(x, y, FRAME, ROW, COLOURS["continue" if more else "last"],
                          f"continuation byte {1 if more else 0}"))
        parts.append(text(x + FRAME / 2, y + 22, "1" if more else "0", 11, "middle", "bold"))
        x += FRAME
        if not more:
            parts.append(text(x + 8, y + 22, "end of file", 11))

    y = TOP + pages * (ROW + GAP) + 20
    parts.append(text(20, y, "Each block:", 13, weight="bold"))
    x = 110
    for label, width, colour in [("length low", 80, "length"), ("length high", 84, "length"),
                                 ("L bytes of the program", 230, "data"),
                                 ("1 = more, 0 = last", 130, "continue")]:
        parts.append(rect(x, y - 16, width, 26, COLOURS[colour], label))
        parts.append(text(x + width / 2, y + 1, label, 11, "middle"))
        x += width
    parts.append(text(20, y + 40, f"Block 1 carries up to {FIRST_ROOM} bytes (page 0 less the "
                                  f"loader area and 3 framing bytes); every later block up to "
                                  f"{ROOM}.", 12))
    parts.append(text(20, y + 60, "Blocks: 1 if n \u2264 7997, else 1 + \u2308(n \u2212 7997) / "
                                  "8189\u2309.  File size: 192 + n + 3 \u00d7 blocks.", 12))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


if __name__ == "__main__":
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rom-layout.svg")
    with open(path, "w", encoding="utf-8") as file:
        file.write(draw(LIMIT))

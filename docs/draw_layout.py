#!/usr/bin/env python3
"""Draws docs/rom-layout.svg, the picture of a ROM image's pages and blocks:
a common small program, in a single block, and the largest program (502
sectors), in eight. Run it again after changing it."""
import argparse
import os
import sys

PAGE, LOADER, SECTOR, LIMIT = 8192, 192, 128, 64256
FIRST_ROOM, ROOM = PAGE - LOADER - 3, PAGE - 3
SMALL = 32 * SECTOR
SVG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rom-layout.svg")

# Pixels: each page is a row; the loader area and the framing bytes are
# drawn wider than to scale, or they would not show, and the loader area
# wide enough for its label.
LEFT, ROW, GAP, WIDTH, FRAME, LOADER_WIDTH = 150, 34, 12, 720, 12, 56
COLOURS = {"loader": "#c9b3e6", "length": "#f2a65a", "data": "#8ecae6",
           "continue": "#e76f51", "last": "#2a9d8f"}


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


def image(n, what, top):
    """The parts of the picture of the image of a program of n bytes, its
    heading at top, and the y below it."""
    layout = blocks(n)
    parts = [text(20, top, f"{what}: {n} bytes ({n // SECTOR} sectors), {len(layout)} "
                           f"block{'s' if len(layout) > 1 else ''}, "
                           f"{LOADER + n + 3 * len(layout)} bytes", 14, weight="bold")]
    top += 14
    for number, (at, length, more) in enumerate(layout, 1):
        page = at // PAGE
        y = top + page * (ROW + GAP)
        parts.append(text(LEFT - 10, y + 14, f"page {page}", 12, "end", "bold"))
        parts.append(text(LEFT - 10, y + 28, f"offset {page * PAGE}", 11, "end"))
        x = LEFT
        room = WIDTH - 3 * FRAME
        if page == 0:
            parts.append(rect(x, y, LOADER_WIDTH, ROW, COLOURS["loader"],
                              "loader area, 192 bytes"))
            parts.append(text(x + LOADER_WIDTH / 2, y + 22, "loader", 12, "middle"))
            x += LOADER_WIDTH
            room -= LOADER_WIDTH
        for half, byte in [("low", length & 0xFF), ("high", length >> 8)]:
            parts.append(rect(x, y, FRAME, ROW, COLOURS["length"],
                              f"length {length} = 0x{length:04X}: {half} byte 0x{byte:02X}"))
            x += FRAME
        # A full block fills what the framing (and on page 0 the loader
        # area) leaves of the row.
        w = length * room / (FIRST_ROOM if page == 0 else ROOM)
        parts.append(rect(x, y, w, ROW, COLOURS["data"], f"block {number}: {length} bytes"))
        label = f"block {number}: {length} program bytes"
        parts.append(text(x + w / 2, y + 22, label, 12, "middle"))
        x += w
        parts.append(rect(x, y, FRAME, ROW, COLOURS["continue" if more else "last"],
                          f"continuation byte {1 if more else 0}"))
        parts.append(text(x + FRAME / 2, y + 22, "1" if more else "0", 11, "middle", "bold"))
        x += FRAME
        if not more:
            parts.append(text(x + 8, y + 22, "end of file", 11))
    return parts, top + len(layout) * (ROW + GAP) + 16


def draw():
    parts = [text(20, 30, "A zandor ROM image, page by page", 16, weight="bold"),
             text(20, 52, "One row per 8192-byte page. Every block but the last fills "
                          "its page, so each later block starts on a page boundary.", 12),
             text(20, 70, "The loader area and the framing bytes are drawn wider than to "
                          "scale.", 12)]
    small, y = image(SMALL, "A common program", 104)
    largest, y = image(LIMIT, "The largest program", y + 10)
    parts += small + largest
    y += 10
    parts.append(text(20, y, "Key:", 13, weight="bold"))
    x = 60
    for label, width, colour in [("loader area, 192 bytes", 150, "loader"),
                                 ("length low", 76, "length"), ("length high", 80, "length"),
                                 ("L bytes of the program", 156, "data"),
                                 ("1: another follows", 126, "continue"),
                                 ("0: last block", 96, "last")]:
        parts.append(rect(x, y - 16, width, 26, COLOURS[colour], label))
        parts.append(text(x + width / 2, y + 1, label, 11, "middle"))
        x += width + 4
    parts.append(text(20, y + 40, f"Block 1 carries up to {FIRST_ROOM} bytes (page 0 less the "
                                  f"loader area and 3 framing bytes); every later block up to "
                                  f"{ROOM}.", 12))
    parts.append(text(20, y + 60, "Blocks: 1 if n \u2264 7997, else 1 + \u2308(n \u2212 7997) / "
                                  "8189\u2309.  File size: 192 + n + 3 \u00d7 blocks.", 12))
    height = y + 80
    head = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{LEFT + WIDTH + 60}" '
            f'height="{height}" font-family="DejaVu Sans, Helvetica, Arial, sans-serif">',
            '<rect width="100%" height="100%" fill="white"/>']
    return "\n".join(head + parts + ["</svg>"]) + "\n"


def main():
    parser = argparse.ArgumentParser(
        description=f"Draws {os.path.relpath(SVG)}: the pages and blocks of the ROM image of "
                    f"a program of {SMALL} bytes and of the largest, {LIMIT} bytes.")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 if the picture differs from what this "
                             "script draws")
    chosen = parser.parse_args()
    picture = draw()
    if chosen.check:
        with open(SVG, encoding="utf-8") as file:
            if file.read() != picture:
                sys.exit(f"{os.path.relpath(SVG)} is not what {sys.argv[0]} draws: run it")
        return
    with open(SVG, "w", encoding="utf-8") as file:
        file.write(picture)


if __name__ == "__main__":
    main()

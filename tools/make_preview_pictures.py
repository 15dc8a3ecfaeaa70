#!/usr/bin/env python3
"""Writes the NC preview's two pictures as 24-bit BMP files: the digit font PIXFNT (100 x 7,
glyphs side by side, dark pixels are glyph pixels) and the 6 x 6 position marker BALLPIC (pure
white pixels are transparent). Run it after changing a glyph:
    tools/make_preview_pictures.py resources/corvane/MYDATA
"""
import struct
import sys

# Top row first; "#" is a glyph pixel. Each glyph starts at its first column and is as wide as
# its cell (the blank columns on the right are the spacing).
GLYPHS = [
    (0, [".###. ", "#...# ", "#..## ", "#.#.# ", "##..# ", "#...# ", ".###. "]),
    (6, [".#. ", "##. ", ".#. ", ".#. ", ".#. ", ".#. ", "### "]),
    (10, [".###. ", "#...# ", "....# ", "...#. ", "..#.. ", ".#... ", "##### "]),
    (16, ["##### ", "...#. ", "..#.. ", "...#. ", "....# ", "#...# ", ".###. "]),
    (22, ["...#. ", "..##. ", ".#.#. ", "#..#. ", "##### ", "...#. ", "...#. "]),
    (28, ["##### ", "#.... ", "####. ", "....# ", "....# ", "#...# ", ".###. "]),
    (34, ["..##. ", ".#... ", "#.... ", "####. ", "#...# ", "#...# ", ".###. "]),
    (40, ["#### ", "...# ", "...# ", "..#. ", "..#. ", ".#.. ", ".#.. "]),
    (45, [".###. ", "#...# ", "#...# ", ".###. ", "#...# ", "#...# ", ".###. "]),
    (51, [".###. ", "#...# ", "#...# ", ".#### ", "....# ", "...#. ", ".##.. "]),
    (57, ["    ", "    ", "    ", "    ", "    ", ".##.", ".##."]),
    # "m" begins in the "."'s last column, which stays blank.
    (60, ["         ", "         ", " .##.##. ", " #..#..# ", " #..#..# ", " #..#..# ", " #..#..# "]),
]

BALL = [".####.", "######", "######", "######", "######", ".####."]


def bmp(width, height, pixel):
    """pixel(x, y) -> (r, g, b) with y = 0 the bottom row."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in range(height):  # BMP rows are stored bottom-up
        row = b"".join(bytes((b, g, r)) for r, g, b in (pixel(x, y) for x in range(width)))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


def main(folder):
    font = [[False] * 100 for _ in range(7)]
    for first, art in GLYPHS:
        for top_row, text in enumerate(art):
            for c, ch in enumerate(text):
                if ch == "#":
                    font[6 - top_row][first + c] = True
    with open(f"{folder}/PIXFNT", "wb") as f:
        f.write(bmp(100, 7, lambda x, y: (0, 0, 0) if font[y][x] else (255, 255, 255)))
    with open(f"{folder}/BALLPIC", "wb") as f:
        f.write(bmp(6, 6, lambda x, y: (20, 90, 230) if BALL[5 - y][x] == "#" else (255, 255, 255)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")

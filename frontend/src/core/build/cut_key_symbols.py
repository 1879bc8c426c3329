"""Cuts the key symbols' faces: each code point from the first source face that has it.

Usage: cut_key_symbols.py OUT_DIR CODE_POINT... ; writes one WOFF2 file per source face it takes symbols
from and prints [[file name, [code points]], ...] as JSON. Fails, naming them, when no source has some.
"""
import json
import logging
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCES = [
    ("key-symbols.woff2", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    ("key-symbols-mono.woff2", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"),
]


def cut(font, code_points, target):
    options = subset.Options()
    options.flavor = "woff2"
    options.name_IDs = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=code_points)
    subsetter.subset(font)
    partial = f"{target}.{os.getpid()}.partial"
    font.flavor = "woff2"
    font.save(partial)
    os.replace(partial, target)


def main():
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    out_dir = sys.argv[1]
    left = sorted(int(arg) for arg in sys.argv[2:])
    faces = []
    for name, source in SOURCES:
        # The timestamp stays the source's, so the same symbols make the same file.
        font = TTFont(source, recalcTimestamp=False)
        mapped = font.getBestCmap()
        taken = [cp for cp in left if cp in mapped]
        if not taken:
            continue
        cut(font, taken, os.path.join(out_dir, name))
        faces.append([name, taken])
        left = [cp for cp in left if cp not in mapped]
    if left:
        sys.exit("no source face has " + ", ".join(f"U+{cp:04X}" for cp in left))
    print(json.dumps(faces))


if __name__ == "__main__":
    main()

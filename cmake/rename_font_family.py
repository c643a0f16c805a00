#!/usr/bin/env python3
"""Copies a TrueType font under another family name: rename_font_family.py IN OUT OLD NEW.

The app draws its icons from the copy of the Material Icons font compiled into it. Under the font's own family name,
fontconfig may hand the app a system-installed copy instead (another version, whose ligatures may differ, or a WOFF2
file that every thread must decompress before it can draw). Under a name of its own the compiled-in copy is the only
candidate. Every name record that carries OLD (family, full name, PostScript name with the spaces dropped) is
rewritten; glyphs, ligatures and metrics are untouched.
"""
import sys

from fontTools.ttLib import TTFont


def main():
    src, dst, old, new = sys.argv[1:5]
    font = TTFont(src)
    replacements = [(old, new), (old.replace(" ", ""), new.replace(" ", ""))]
    renamed = 0
    for record in font["name"].names:
        text = record.toUnicode()
        changed = text
        for before, after in replacements:
            changed = changed.replace(before, after)
        if changed != text:
            record.string = changed
            renamed += 1
    if not any(r.nameID == 1 and r.toUnicode() == new for r in font["name"].names):
        sys.exit("%s: no family name record reads %r after renaming" % (src, old))
    font.save(dst)
    print("%s: %d name records renamed to %r" % (dst, renamed, new))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Copies a TrueType font under another family name: rename_font_family.py IN OUT OLD NEW.

The app draws its icons from the copy of the Material Icons font compiled into it. Under the font's own family name,
fontconfig may hand the app a system-installed copy instead (another version, whose ligatures may differ, or a WOFF2
file that every thread must decompress before it can draw). Under a name of its own the compiled-in copy is the only
candidate. Only the records that name the font are rewritten (family, unique and full name, PostScript name with the
spaces dropped, typographic and WWS family, compatible full name); copyright, trademark and licence texts are left
as they are, and a description record says what was changed. Glyphs, ligatures and metrics are untouched.
"""
import sys

try:
    from fontTools.ttLib import TTFont
except ImportError:
    sys.exit("rename_font_family.py needs fontTools (Debian: python3-fonttools)")

NAMING_RECORDS = {1, 3, 4, 6, 16, 18, 21}
FAMILY_RECORDS = {1, 16, 21}
DESCRIPTION = 10


def main():
    src, dst, old, new = sys.argv[1:5]
    # The build's output does not change with the time it was made.
    font = TTFont(src, recalcTimestamp=False)
    names = font["name"]
    replacements = [(old, new), (old.replace(" ", ""), new.replace(" ", ""))]
    renamed = 0
    for record in names.names:
        if record.nameID not in NAMING_RECORDS:
            continue
        text = record.toUnicode()
        changed = text
        for before, after in replacements:
            changed = changed.replace(before, after)
        if changed != text:
            record.string = changed
            renamed += 1
    families = [r.toUnicode() for r in names.names if r.nameID in FAMILY_RECORDS]
    if new not in families:
        sys.exit("%s: no family name record reads %r after renaming %r" % (src, new, old))
    if any(old in family for family in families):
        sys.exit("%s: a family name record still reads %r" % (src, old))
    names.setName("%s, with its family renamed to %s for VELMORA" % (old, new), DESCRIPTION, 3, 1, 0x409)
    font.save(dst)
    print("%s: %d name records renamed to %r" % (dst, renamed, new))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a live board database on the test fixture schema and a Freeform-like
Assets directory: COUNT files of 1 MiB referenced by one board, one in ten a
byte-for-byte duplicate of an earlier asset under another extension.

  make_fixture.py SCHEMA DIRECTORY COUNT [BYTES [mixed]]

BYTES sets the size of each file; "mixed" adds what a real board has beside:
a second reference to one asset in three, one asset in 29 missing from the
folder and one in 31 referenced without a row in `assets`."""

import os
import sqlite3
import sys

BOARD = bytes.fromhex("b0a2d000000040008000000000000001")
EXTENSIONS = ["png", "jpg", "heic", "pdf"]


def asset_id(index):
    return bytes.fromhex(f"{index:08x}00004000a000{index:012x}")


def uuid_text(raw):
    h = raw.hex()
    return f"{h[0:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:32]}"


def main():
    schema, directory, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 1 << 20
    mixed = len(sys.argv) > 5 and sys.argv[5] == "mixed"
    assets = os.path.join(directory, "Assets")
    os.makedirs(assets)
    db = sqlite3.connect(os.path.join(directory, "boards.db"))
    db.executescript(open(schema).read())
    db.execute("INSERT INTO boards(board_identifier) VALUES (?)", (BOARD,))
    contents = []
    for index in range(count):
        raw = asset_id(index + 1)
        if index % 10 == 9:
            content = contents[index - 5]
            extension = EXTENSIONS[(index + 1) % len(EXTENSIONS)]
        else:
            content = os.urandom(size)
            extension = EXTENSIONS[index % len(EXTENSIONS)]
        contents.append(content)
        unrecorded = mixed and index % 31 == 30
        if unrecorded:
            extension = None
        else:
            db.execute("INSERT INTO assets(asset_uuid,extension) VALUES (?,?)", (raw, extension))
        db.execute("INSERT INTO asset_references VALUES (?,?,?,?)", (BOARD, raw, "image", raw))
        if mixed and index % 3 == 0:
            db.execute("INSERT INTO asset_references VALUES (?,?,?,?)", (BOARD, raw, "thumbnail", asset_id(index + 7)))
        if mixed and index % 29 == 28:
            continue
        name = uuid_text(raw).upper() + ("" if extension is None else "." + extension)
        with open(os.path.join(assets, name), "wb") as out:
            out.write(content)
    db.commit()
    db.close()
    print(uuid_text(BOARD))


if __name__ == "__main__":
    main()

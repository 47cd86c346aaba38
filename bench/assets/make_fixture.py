#!/usr/bin/env python3
"""Writes a live board database on the test fixture schema and a Freeform-like
Assets directory: COUNT files of 1 MiB referenced by one board, one in ten a
byte-for-byte duplicate of an earlier asset under another extension."""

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
            content = os.urandom(1 << 20)
            extension = EXTENSIONS[index % len(EXTENSIONS)]
        contents.append(content)
        db.execute("INSERT INTO assets(asset_uuid,extension) VALUES (?,?)", (raw, extension))
        db.execute("INSERT INTO asset_references VALUES (?,?,?,?)", (BOARD, raw, "image", raw))
        with open(os.path.join(assets, f"{uuid_text(raw).upper()}.{extension}"), "wb") as out:
            out.write(content)
    db.commit()
    db.close()
    print(uuid_text(BOARD))


if __name__ == "__main__":
    main()

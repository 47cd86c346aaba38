"""The extract document written losslessly with Python's standard library:
the same eight queries, base64 for blobs, repr() for reals. A baseline for
bench/extract.sh, not part of the product.

usage: extract_baseline.py SNAPSHOT_DIR BOARD_HEX OUTPUT
"""
import base64
import json
import sqlite3
import sys

QUERIES = [
    ("boards", "SELECT * FROM boards WHERE board_identifier=? ORDER BY board_identifier", 1),
    ("boards_metadata", "SELECT * FROM boards_metadata WHERE board_identifier=? ORDER BY board_identifier", 1),
    ("board_items", "SELECT * FROM board_items WHERE board_identifier=? ORDER BY item_uuid", 1),
    ("asset_references", "SELECT * FROM asset_references WHERE board_identifier=? ORDER BY referrer_identifier,referrer_asset_name,asset_uuid", 1),
    ("freehand_drawing_buckets", "SELECT * FROM freehand_drawing_buckets WHERE board_indentifier=? ORDER BY bucket_index", 1),
    ("command_history_items", "SELECT * FROM command_history_items WHERE board_identifier=? ORDER BY item_id", 1),
    ("command_history_asset_references", "SELECT r.* FROM command_history_asset_references r JOIN command_history_items h ON h.item_id=r.command_history_item_id WHERE h.board_identifier=? ORDER BY r.command_history_item_id,r.asset_uuid", 1),
    ("assets", "SELECT a.* FROM assets a WHERE a.asset_uuid IN (SELECT asset_uuid FROM asset_references WHERE board_identifier=? UNION SELECT r.asset_uuid FROM command_history_asset_references r JOIN command_history_items h ON h.item_id=r.command_history_item_id WHERE h.board_identifier=?) ORDER BY a.asset_uuid", 2),
]


def cell(value):
    if value is None:
        return {"type": "null"}
    if isinstance(value, int):
        return {"type": "integer", "value": str(value)}
    if isinstance(value, float):
        return {"type": "real", "value": repr(value)}
    if isinstance(value, str):
        return {"type": "text", "value": value}
    return {"type": "blob", "value": base64.b64encode(value).decode("ascii")}


def main():
    snapshot, board_hex, output = sys.argv[1:]
    board = bytes.fromhex(board_hex)
    db = sqlite3.connect(f"file:{snapshot}/boards.db?mode=ro", uri=True)
    tables = []
    for name, sql, parameters in QUERIES:
        cursor = db.execute(sql, (board,) * parameters)
        columns = [d[0] for d in cursor.description]
        tables.append({"columns": columns, "name": name, "rows": [[cell(v) for v in row] for row in cursor]})
    document = {"boardId": board_hex, "databaseUserVersion": 16, "format": "orvalise.native-board-records",
                "schemaFingerprint": "", "tables": tables, "version": 1}
    with open(output, "x", encoding="utf-8") as out:
        out.write(json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False))


main()

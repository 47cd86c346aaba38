#!/usr/bin/env python3
"""Damaged-snapshot campaign: random byte flips and truncations of a
snapshot's files (boards.db, -wal, -shm, snapshot.json), each run through
catalog, extract and assets of the fixture tool. A run "reads silently" when
it exits 0 with output that differs from the clean snapshot's: the damage
went unnoticed and the user got another state of the boards. The target is
none.

Usage: bench/damage_campaign.py [build-dir] [runs] [seed]
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 31)
tool = os.path.join(build, "bin", "orvalise-archive-helper-fixture")
released = os.path.join(build, "bin", "orvalise-archive-helper")
plan = "6f1c2b8e-3d4a-4c5b-9e7f-0a1b2c3d4e5f"


def tree_digest(path):
    """The content of a file, or of a directory's files, as one digest."""
    h = hashlib.sha256()
    if os.path.isdir(path):
        for base, dirs, files in sorted(os.walk(path)):
            dirs.sort()
            for name in sorted(files):
                p = os.path.join(base, name)
                h.update(os.path.relpath(p, path).encode() + b"\0")
                with open(p, "rb") as f:
                    h.update(f.read())
    elif os.path.exists(path):
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def read_all(work, snap, assets, tag):
    """(status, output digest) of catalog, extract and assets."""
    results = {}
    out = subprocess.run([tool, "catalog", snap], capture_output=True)
    results["catalog"] = (out.returncode, hashlib.sha256(out.stdout).hexdigest())
    dest = os.path.join(work, f"records-{tag}.json")
    out = subprocess.run([tool, "extract", snap, plan, dest], capture_output=True)
    results["extract"] = (out.returncode, tree_digest(dest))
    if os.path.exists(dest):
        os.unlink(dest)
    dest = os.path.join(work, f"assets-{tag}")
    out = subprocess.run([tool, "assets", snap, plan, assets, dest], capture_output=True)
    # assets.json names the board and lists each asset; the files are by content.
    results["assets"] = (out.returncode, tree_digest(dest))
    if os.path.exists(dest):
        shutil.rmtree(dest)
    return results


def damage(snap):
    names = [n for n in ("boards.db", "boards.db-wal", "boards.db-shm", "snapshot.json")
             if os.path.exists(os.path.join(snap, n))]
    # Most damage where SQLite reads silently: the -wal.
    name = rng.choice(names + ["boards.db-wal"] * 2 if "boards.db-wal" in names else names)
    path = os.path.join(snap, name)
    size = os.path.getsize(path)
    how = rng.choice(["flip", "flip", "truncate"])
    if how == "flip" and size > 0:
        offset = rng.randrange(size)
        with open(path, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ (1 << rng.randrange(8))]))
        return f"{name}: bit flipped at {offset}"
    cut = rng.randrange(size) if size > 0 else 0
    os.truncate(path, cut)
    return f"{name}: truncated to {cut} of {size}"


def main():
    work = tempfile.mkdtemp(prefix="orvalise-damage-")
    try:
        live = os.path.join(work, "live")
        os.mkdir(live)
        subprocess.run([os.path.join(build, "bin", "orvalise-make-sample"), live], check=True,
                       capture_output=True)
        clean = os.path.join(work, "clean")
        subprocess.run([released, "snapshot", os.path.join(live, "boards.db"), clean], check=True,
                       capture_output=True)
        assets = os.path.join(live, "Assets")
        expected = read_all(work, clean, assets, "clean")
        assert all(status == 0 for status, _ in expected.values()), expected
        silent, refused, same = [], 0, 0
        walSilent = 0
        for run in range(runs):
            snap = os.path.join(work, f"damaged-{run}")
            shutil.copytree(clean, snap)
            what = damage(snap)
            before = tree_digest(snap)
            got = read_all(work, snap, assets, str(run))
            if tree_digest(snap) != before:
                silent.append(f"{what}: a read changed the snapshot")
            for command, (status, digest) in got.items():
                if status != 0:
                    refused += 1
                elif digest != expected[command][1]:
                    silent.append(f"{what}: {command} exited 0 with other output")
                    walSilent += what.startswith("boards.db-wal")
                else:
                    same += 1
            shutil.rmtree(snap)
        total = runs * 3
        print(f"{runs} damaged snapshots, {total} reads: {refused} refused, {same} read as the clean snapshot, "
              f"{len(silent)} read silently with other output (target 0), {walSilent} of them from -wal damage")
        for line in silent:
            print("  " + line)
        return 1 if silent else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

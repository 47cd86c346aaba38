#!/usr/bin/env python3
"""Links one program's objects for macOS with ld64.lld, from Linux.

libSystem is the macOS SDK's own libSystem.13.tbd, which lists every symbol
of the system's C library, libdispatch, libproc and the rest. The other
libraries a program links (frameworks, libobjc, libsqlite3, libc++) are
name-only .tbd stubs made here: each exports exactly those symbols the
objects need that the library promises, and a library promises what its
declarations name (for a framework, the classes and names of its headers:
GNUstep's Foundation and AppKit and our stand-ins; for the others, their
documented name prefixes, without what macOS 13's libc++ lacks). A symbol
that neither libSystem nor a promise holds stays undefined, and the link
fails naming it.

  link_program.py --arch arm64 --ld LD --nm NM --libsystem TBD --out FILE
                  [--framework NAME=HEADER_DIR_OR_FILE[,...]]... [--library objc|sqlite3|c++]...
                  OBJECTS...
"""

import argparse
import os
import re
import subprocess
import sys

# What libc++ and its ABI library export, by mangled prefix; std::pmr's
# memory resources are left out, as macOS 13's libc++ does not have them.
LIBCXX = re.compile(
    r"^__Z(?:N|NK|T[ISV]|TT|Th|Tv)?(?:St|NSt|N10__cxxabiv1|N9__gnu_cxx)|^__ZSt|^__Z(?:nw|na|dl|da)[mPSv]|"
    r"^___cxa_|^___gxx_personality_v0$|^___dynamic_cast$|^__ZTIN10__cxxabiv1|^__ZTVN10__cxxabiv1"
)
LIBCXX_LACKS = re.compile(r"3pmr")
OBJC = re.compile(
    r"^_objc_|^_sel_|^_class_|^_object_|^_method_|^_protocol_|^_ivar_|^__objc_empty_cache$|"
    r"^___objc_personality_v0$|^_OBJC_(?:CLASS|METACLASS)_\$_NSObject$|^_OBJC_EHTYPE_id$"
)
SQLITE = re.compile(r"^_sqlite3_")
# What the compiler itself makes calls of: @available's check, from the
# compiler's own runtime library, which Apple's clang links statically.
COMPILER_RT = re.compile(r"^___isPlatformVersionAtLeast$|^___isOSVersionAtLeast$")
# Foundation re-exports CoreFoundation, whose constant-string class every
# @"..." literal refers to.
FOUNDATION_EXTRA = {"___CFConstantStringClassReference"}
CLASS = re.compile(r"^_OBJC_(?:CLASS|METACLASS|EHTYPE)_\$_(\w+)$")


def header_texts(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith(".h"):
                        yield open(os.path.join(root, name), encoding="utf-8", errors="replace").read()
        else:
            yield open(path, encoding="utf-8", errors="replace").read()


def promises_of(paths):
    names, classes = set(), set()
    for text in header_texts(paths):
        classes.update(re.findall(r"@interface\s+(?:GS_GENERIC_CLASS\(\s*)?(\w+)\s*(?::|,)", text))
        names.update(re.findall(r"[A-Za-z_]\w*", text))
    return names, classes


def undefined_symbols(nm, objects):
    out = subprocess.run([nm, "-u", "--just-symbol-name"] + objects, check=True, capture_output=True, text=True).stdout
    defined = subprocess.run([nm, "--defined-only", "--just-symbol-name"] + objects, check=True, capture_output=True,
                             text=True).stdout
    have = {line.strip() for line in defined.splitlines() if line.strip() and not line.endswith(":")}
    return sorted({line.strip() for line in out.splitlines() if line.strip() and not line.endswith(":")} - have)


def tbd(install_name, arch, symbols, classes):
    def listed(items):
        return "[ " + ", ".join("'" + item + "'" for item in sorted(items)) + " ]"

    text = ["--- !tapi-tbd", "tbd-version: 4", "targets: [ %s-macos ]" % arch, "install-name: '%s'" % install_name,
            "exports:", "  - targets: [ %s-macos ]" % arch]
    if symbols:
        text.append("    symbols: " + listed(symbols))
    if classes:
        text.append("    objc-classes: " + listed(classes))
    text.append("...")
    return "\n".join(text) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True)
    parser.add_argument("--ld", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--libsystem", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--framework", action="append", default=[])
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--deployment-target", default="13.0")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    needed = undefined_symbols(args.nm, args.objects)
    stub_dir = args.out + ".stubs"
    os.makedirs(stub_dir, exist_ok=True)
    for old in os.listdir(stub_dir):
        os.remove(os.path.join(stub_dir, old))

    libraries = []  # (install name, symbols, classes)
    taken = set()
    for spec in args.framework:
        name, _, paths = spec.partition("=")
        names, classes = promises_of([p for p in paths.split(",") if p])
        symbols, objc_classes = set(), set()
        for symbol in needed:
            match = CLASS.match(symbol)
            if match and match.group(1) in classes and match.group(1) != "NSObject":
                objc_classes.add(match.group(1))
                taken.add(symbol)
            elif not match and symbol.startswith("_") and symbol[1:] in names and not symbol.startswith("__"):
                symbols.add(symbol)
                taken.add(symbol)
            elif name == "Foundation" and symbol in FOUNDATION_EXTRA:
                symbols.add(symbol)
                taken.add(symbol)
        libraries.append(("/System/Library/Frameworks/%s.framework/%s" % (name, name), symbols, objc_classes))
    rules = {"c++": ("/usr/lib/libc++.1.dylib", lambda s: LIBCXX.search(s) and not LIBCXX_LACKS.search(s)),
             "objc": ("/usr/lib/libobjc.A.dylib", lambda s: OBJC.search(s)),
             "sqlite3": ("/usr/lib/libsqlite3.dylib", lambda s: SQLITE.search(s)),
             "compiler-rt": ("/usr/lib/orvalise-stand-in-for-libclang_rt.osx.dylib", lambda s: COMPILER_RT.search(s))}
    for library in args.library:
        install_name, promised = rules[library]
        symbols = {s for s in needed if s not in taken and promised(s)}
        classes = {CLASS.match(s).group(1) for s in symbols if CLASS.match(s)}
        symbols = {s for s in symbols if not CLASS.match(s)}
        taken.update(symbols)
        libraries.append((install_name, symbols, classes))

    stubs = []
    for index, (install_name, symbols, classes) in enumerate(libraries):
        path = os.path.join(stub_dir, "%d-%s.tbd" % (index, os.path.basename(install_name)))
        with open(path, "w") as stub:
            stub.write(tbd(install_name, args.arch, symbols, classes))
        stubs.append(path)

    command = [args.ld, "-arch", args.arch, "-platform_version", "macos", args.deployment_target,
               args.deployment_target, "-o", args.out] + args.objects + [args.libsystem] + stubs
    result = subprocess.run(command, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        print("%s for %s: the link failed" % (os.path.basename(args.out), args.arch), file=sys.stderr)
        return 1
    print("%s for %s: linked, no symbol left undefined" % (os.path.basename(args.out), args.arch))
    return 0


if __name__ == "__main__":
    sys.exit(main())

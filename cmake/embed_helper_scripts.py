#!/usr/bin/env python3
"""Joins the shared helper steps and each helper's body byte for byte.

Every joined script is written to OUT_DIR/<name>.py (the tests run those)
and all of them go into OUT_CPP as a table of bytes that the program
compiles in, so nothing is read from the source tree at run time.
"""

import argparse
import os
import sys


def write_bytes(path, data):
    # Written only on a change, so the files' times say when a script changed.
    try:
        with open(path, "rb") as handle:
            if handle.read() == data:
                os.utime(path)
                return
    except OSError:
        pass
    tmp = path + ".new"
    with open(tmp, "wb") as handle:
        handle.write(data)
    os.replace(tmp, path)


def shared_parts(common_path, body):
    # A body names the family files it shares with "# shares: <file>" lines
    # in its opening comment; they come from the shared steps' folder and
    # are joined between those steps and the body, in the order named.
    folder = os.path.dirname(common_path)
    parts = []
    for line in body.split(b"\n"):
        if not line.startswith(b"#"):
            break
        if line.startswith(b"# shares: "):
            name = line[len(b"# shares: "):].strip().decode("ascii")
            if os.path.basename(name) != name:
                sys.exit("embed_helper_scripts: %s names no shared file" % name)
            with open(os.path.join(folder, name), "rb") as handle:
                parts.append(handle.read())
    return parts


def c_bytes(data):
    lines = []
    for start in range(0, len(data), 20):
        lines.append("    " + "".join("0x%02x," % b for b in data[start:start + 20]))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--common", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--out-cpp", required=True)
    parser.add_argument("scripts", nargs="+")
    options = parser.parse_args()

    with open(options.common, "rb") as handle:
        common = handle.read()
    os.makedirs(options.out_dir, exist_ok=True)

    entries = []
    for script in sorted(options.scripts, key=os.path.basename):
        name = os.path.splitext(os.path.basename(script))[0]
        if not name.isidentifier():
            sys.exit("embed_helper_scripts: %s is no tool name" % script)
        with open(script, "rb") as handle:
            body = handle.read()
        joined = common + b"".join(shared_parts(options.common, body)) + body
        write_bytes(os.path.join(options.out_dir, name + ".py"), joined)
        entries.append((name, joined))

    out = ["// Made by cmake/embed_helper_scripts.py from tools/exec/helper_scripts; do not edit.",
           '#include "tools/exec/embedded_helper_scripts.h"', "", "namespace {"]
    for index, (name, joined) in enumerate(entries):
        out.append("const unsigned char kScript%d[] = {" % index)
        out.append(c_bytes(joined))
        out.append("    0x00};")
    out.append("}  // namespace")
    out.append("")
    out.append("const EmbeddedHelperScriptBytes kEmbeddedHelperScriptTable[] = {")
    for index, (name, joined) in enumerate(entries):
        out.append('    {"%s", kScript%d, %d},' % (name, index, len(joined)))
    out.append("};")
    out.append("const size_t kEmbeddedHelperScriptTableSize = %d;" % len(entries))
    write_bytes(options.out_cpp, ("\n".join(out) + "\n").encode("ascii"))


if __name__ == "__main__":
    main()

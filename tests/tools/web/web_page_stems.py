#!/usr/bin/env python3
"""Expected file stems of saved web pages, computed apart from the C++ code.

Reads lines "host<TAB>path<TAB>page url" on standard input and prints one
stem a line: the readable part from host and path, cut to 71 bytes, then
"_" and the FNV-1a-32 hash of the page URL; "page_" first for a name a
Windows machine reserves for a device.
"""

import re
import sys

RESERVED = {"con", "prn", "aux", "nul"} | {f"{p}{d}" for p in ("com", "lpt") for d in "123456789"}


def fnv1a32(data: bytes) -> int:
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def stem(host: str, path: str, url: str) -> str:
    readable = host + ("_" + path if path not in ("", "/") else "")
    readable = re.sub(r"[^A-Za-z0-9._-]", "_", readable or "webpage")
    readable = re.sub(r"_+", "_", readable).strip("_.") or "webpage"
    readable = readable[:71].rstrip("_.") or "webpage"
    key = url if url else host + path
    name = f"{readable}_{fnv1a32(key.encode('utf-8')):08x}"
    if name.split(".", 1)[0].lower() in RESERVED:
        name = "page_" + name
    return name


def main() -> None:
    for line in sys.stdin.read().splitlines():
        host, path, url = (line.split("\t") + ["", ""])[:3]
        print(stem(host, path, url))


if __name__ == "__main__":
    main()

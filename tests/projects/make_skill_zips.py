"""Writes the Skill archives the import tests read, with Python's zipfile.

Usage: make_skill_zips.py OUTDIR [NAME...]
Without names every archive is written. Each is made here from a few lines,
so a hostile or damaged archive is plain to read instead of an opaque file.
"""

import os
import stat
import struct
import sys
import zipfile

CONTRACT = b"---\nname: report\ndescription: Makes a report.\n---\n\n## Steps\n"


def plain(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)


def folder_entries(path, count):
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            z.writestr(zipfile.ZipInfo("d%03d/" % i), b"")


def link(path):
    """A symbolic link entry; zipfile keeps no link type, so the Unix mode
    in the central directory is set afterwards."""
    plain(path, [("report/SKILL.md", CONTRACT), ("report/passwd", b"/etc/passwd")])

    def make_link(data, at, kind):
        name_length = struct.unpack_from("<H", data, at + 28)[0] if kind == "central" else 0
        if kind == "central" and bytes(data[at + 46 : at + 46 + name_length]) == b"report/passwd":
            struct.pack_into("<H", data, at + 4, (3 << 8) | 20)
            struct.pack_into("<I", data, at + 38, (stat.S_IFLNK | 0o777) << 16)

    patch_headers(path, False, make_link)


def nul_name(path):
    """zipfile cuts a name at NUL, so the byte is put in afterwards."""
    plain(path, [("report/SKILL.md", CONTRACT), ("report/a@b", b"x")])

    def put_nul(data, at, kind):
        name_at = at + (30 if kind == "local" else 46)
        if bytes(data[name_at : name_at + 10]) == b"report/a@b":
            data[name_at + 8] = 0

    patch_headers(path, False, put_nul)


def bomb(path, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("report/SKILL.md", CONTRACT)
        chunk = bytes(1 << 20)
        with z.open("report/zeros.bin", "w") as out:
            left = size
            while left > 0:
                out.write(chunk[: min(left, len(chunk))])
                left -= len(chunk)


def patch_headers(path, first_only, patch):
    """Calls patch(data, offset, kind) for the local and central header of
    the first entry (or of every entry) and writes the result back."""
    data = bytearray(open(path, "rb").read())
    for signature, kind in ((b"PK\x03\x04", "local"), (b"PK\x01\x02", "central")):
        at = data.find(signature)
        while at != -1:
            patch(data, at, kind)
            if first_only:
                break
            at = data.find(signature, at + 4)
    open(path, "wb").write(bytes(data))


def bad_crc(path):
    plain(path, [("report/SKILL.md", CONTRACT), ("report/notes.txt", b"notes\n")], zipfile.ZIP_STORED)

    def flip(data, at, kind):
        crc = at + (14 if kind == "local" else 16)
        value = struct.unpack_from("<I", data, crc)[0]
        struct.pack_into("<I", data, crc, value ^ 0xFFFFFFFF)

    patch_headers(path, True, flip)


def no_utf8_flag(path, name_bytes):
    """One Skill whose folder name is `name_bytes`, stored without the UTF-8
    flag (zipfile sets it for any name that is not ASCII)."""
    name = name_bytes.decode("utf-8", "surrogateescape")
    with zipfile.ZipFile(path, "w") as z:
        for file_name, data in ((name + "/SKILL.md", CONTRACT), (name + "/run.py", b"print(1)\n")):
            info = zipfile.ZipInfo("x" * len(name_bytes) + file_name[len(name):])
            z.writestr(info, data)

    def rename(data, at, kind):
        flags = at + (6 if kind == "local" else 8)
        struct.pack_into("<H", data, flags, struct.unpack_from("<H", data, flags)[0] & ~0x800)
        name_at = at + (30 if kind == "local" else 46)
        data[name_at : name_at + len(name_bytes)] = name_bytes

    patch_headers(path, False, rename)


ARCHIVES = {
    "dotdot": lambda p: plain(p, [("../evil.txt", b"evil")]),
    "absolute": lambda p: plain(p, [("/abs", b"evil")]),
    "drive": lambda p: plain(p, [("C:/x", b"evil")]),
    "empty-part": lambda p: plain(p, [("a//b", b"evil")]),
    "control": lambda p: plain(p, [("report/SKILL.md", CONTRACT), ("report/a\x01b", b"x")]),
    "nul": nul_name,
    "link": link,
    "files-401": lambda p: plain(p, [("report/SKILL.md", CONTRACT)] + [("report/f%03d" % i, b"") for i in range(400)]),
    "folders-401": lambda p: folder_entries(p, 401),
    "folders-400": lambda p: folder_entries(p, 400),
    "bomb": lambda p: bomb(p, 100 * 1024 * 1024),
    "two-skills": lambda p: plain(p, [("a/SKILL.md", CONTRACT), ("b/SKILL.md", CONTRACT)]),
    "folders-only": lambda p: folder_entries(p, 2),
    "bad-crc": bad_crc,
    "utf8-unflagged": lambda p: no_utf8_flag(p, "café".encode("utf-8")),
    "cp437-unflagged": lambda p: no_utf8_flag(p, b"caf\x82"),
    "with-folders": lambda p: plain(
        p, [("report/", b""), ("report/scripts/", b""), ("report/SKILL.md", CONTRACT), ("report/scripts/run.py", b"print(1)\n")]
    ),
    "root-skill": lambda p: plain(p, [("SKILL.md", CONTRACT)]),
}


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or sorted(ARCHIVES)
    os.makedirs(out, exist_ok=True)
    for name in names:
        ARCHIVES[name](os.path.join(out, name + ".zip"))


if __name__ == "__main__":
    main()

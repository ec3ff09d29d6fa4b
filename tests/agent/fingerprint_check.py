# Recomputes ProjectContextCache::Fingerprint for a listing given as
# name, path, size triples on the command line, reading each file's
# modification time itself. Prints the value in decimal.
import os
import sys

MASK = (1 << 64) - 1


def fnv1a(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h ^= byte
        h = (h * 0x100000001b3) & MASK
    return h


def combine(h, v):
    return (h ^ ((v + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2)) & MASK)) & MASK


def write_ticks(path):
    try:
        return os.stat(path).st_mtime_ns // 100
    except OSError:
        return 0


args = sys.argv[1:]
items = [args[i:i + 3] for i in range(0, len(args), 3)]
h = combine(0x14650fb0739d0383, len(items))
for name, path, size in items:
    h = combine(h, fnv1a(os.fsencode(name)))
    h = combine(h, fnv1a(os.fsencode(path)))
    h = combine(h, int(size) & MASK)
    h = combine(h, write_ticks(path) & MASK)
print(h)

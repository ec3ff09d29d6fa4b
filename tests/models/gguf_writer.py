#!/usr/bin/env python3
"""GGUF files for the model-file tests and the GGUF benchmark, written with
struct alone: no model weights, nothing fetched. Large payloads are left as
holes (a seek forward, or os.truncate past the end), so a file that claims
gigabytes takes a few kilobytes of disk.

  gguf_writer.py fixtures OUTDIR   writes the fixture set and prints a JSON
                                   manifest {name: {"path", "holes"}}
  gguf_writer.py bench PATH        writes the benchmark file (10 GiB, sparse)
"""
import json
import os
import struct
import sys

(UINT8, INT8, UINT16, INT16, UINT32, INT32, FLOAT32, BOOL, STRING, ARRAY,
 UINT64, INT64, FLOAT64) = range(13)

SCALAR = {UINT8: '<B', INT8: '<b', UINT16: '<H', INT16: '<h', UINT32: '<I',
          INT32: '<i', FLOAT32: '<f', BOOL: '<?', UINT64: '<Q', INT64: '<q',
          FLOAT64: '<d'}

NEXTN = 'glm4moe.nextn_predict_layers'


class Hole:
    """A string payload of n zero bytes that is never written."""

    def __init__(self, n):
        self.n = n


class Raw:
    """Bytes written as they are, in place of a value (broken encodings)."""

    def __init__(self, data):
        self.data = data


class Writer:
    def __init__(self, f):
        self.f = f
        self.holes = []
        self.values = []  # [key, type, offset of the value]

    def raw(self, data):
        self.f.write(data)

    def u32(self, v):
        self.raw(struct.pack('<I', v))

    def u64(self, v):
        self.raw(struct.pack('<Q', v))

    def string(self, s):
        if isinstance(s, Hole):
            self.u64(s.n)
            start = self.f.tell()
            self.f.seek(s.n, os.SEEK_CUR)
            self.holes.append([start, start + s.n])
            return
        data = s.encode('utf-8') if isinstance(s, str) else s
        self.u64(len(data))
        self.raw(data)

    def value(self, vtype, v):
        if isinstance(v, Raw):
            self.raw(v.data)
        elif vtype in SCALAR:
            self.raw(struct.pack(SCALAR[vtype], v))
        elif vtype == STRING:
            self.string(v)
        elif vtype == ARRAY:
            etype, items = v
            self.u32(etype)
            if isinstance(items, Raw):  # the count and what follows, as given
                self.raw(items.data)
                return
            if isinstance(items, Hole):  # fixed-size elements left as a hole
                self.u64(items.n)
                start = self.f.tell()
                size = struct.calcsize(SCALAR[etype]) * items.n
                self.f.seek(size, os.SEEK_CUR)
                self.holes.append([start, start + size])
                return
            self.u64(len(items))
            if etype == STRING and all(isinstance(i, str) for i in items):
                # Bulk path for token lists: one join instead of many writes.
                parts = []
                for item in items:
                    data = item.encode('utf-8')
                    parts.append(struct.pack('<Q', len(data)))
                    parts.append(data)
                self.raw(b''.join(parts))
                return
            for item in items:
                self.value(etype, item)
        else:
            raise ValueError('no encoding for type %d' % vtype)


def write_gguf(path, entries, version=3, magic=b'GGUF', count=None,
               tensors=True, cut=None, size=None):
    """entries: (key, type, value) triples; a key may be bytes. count
    overrides the entry count field; tensors adds one small tensor after the
    metadata; cut truncates the file to that many bytes, size extends it
    (sparse) to that many."""
    with open(path, 'wb') as f:
        w = Writer(f)
        w.raw(magic)
        w.u32(version)
        w.u64(1 if tensors else 0)
        w.u64(len(entries) if count is None else count)
        for key, vtype, value in entries:
            w.string(key)
            w.u32(vtype)
            w.values.append([key if isinstance(key, str) else '', vtype, f.tell()])
            w.value(vtype, value)
        if tensors:
            # One F32 tensor of four values, aligned to 32 bytes.
            w.string('token_embd.weight')
            w.u32(1)
            w.u64(4)
            w.u32(0)
            w.u64(0)
            pad = (-f.tell()) % 32
            w.raw(b'\0' * pad)
            w.raw(struct.pack('<4f', 0.5, -1.0, 2.0, 0.25))
        end = f.tell()
    if end != os.path.getsize(path):
        os.truncate(path, end)  # a trailing hole still counts as file
    if cut is not None:
        os.truncate(path, cut)
    if size is not None:
        os.truncate(path, size)
    return w


def base_entries():
    return [
        ('general.architecture', STRING, 'glm4moe'),
        ('general.name', STRING, 'Fixture Model'),
        ('general.alignment', UINT32, 32),
        ('glm4moe.block_count', UINT32, 4),
        ('glm4moe.rope.freq_base', FLOAT32, 10000.0),
        ('tokenizer.ggml.tokens', ARRAY, (STRING, ['<s>', '</s>', 'a', 'b'])),
        ('tokenizer.ggml.scores', ARRAY, (FLOAT32, [0.0, 0.0, -1.0, -2.0])),
    ]


def nested(levels):
    """An ARRAY value with `levels` array levels around strings."""
    value = (STRING, ['x', 'yz'])
    for _ in range(levels - 1):
        value = (ARRAY, [value, value])
    return value


def token_list(n, prefix):
    return ['%s%d' % (prefix, i) for i in range(n)]


def fixtures():
    """name -> keyword arguments of write_gguf."""
    types = [('uint8', UINT8, 3), ('int8', INT8, 2), ('uint16', UINT16, 4),
             ('int16', INT16, 1), ('uint32', UINT32, 1), ('int32', INT32, 5),
             ('uint64', UINT64, 7), ('int64', INT64, 64)]
    out = {}
    for version in (2, 3):
        for name, vtype, value in types:
            out['v%d_%s' % (version, name)] = dict(
                version=version, entries=base_entries() + [(NEXTN, vtype, value)])
    out['exact_suffix_key'] = dict(entries=[('.nextn_predict_layers', UINT16, 2)] + base_entries())
    out['key_without_dot'] = dict(entries=base_entries() + [('nextn_predict_layers', UINT32, 3)])
    out['no_key'] = dict(entries=base_entries())
    out['first_key_wins'] = dict(entries=base_entries() + [
        ('a.nextn_predict_layers', UINT8, 2), ('b.nextn_predict_layers', UINT8, 9)])
    out['nested_depth3'] = dict(entries=base_entries() + [
        ('fixture.nested', ARRAY, nested(4)), (NEXTN, UINT32, 1)])
    out['string_arrays'] = dict(entries=base_entries() + [
        ('tokenizer.ggml.tokens', ARRAY, (STRING, token_list(60000, 'tok'))),
        ('tokenizer.ggml.merges', ARRAY, (STRING, token_list(60000, 'm e'))),
        (NEXTN, UINT32, 4)])
    out['string_1mb'] = dict(entries=base_entries() + [
        ('fixture.blob', STRING, Hole(1000000)), (NEXTN, UINT32, 1)])
    out['empty_values'] = dict(entries=[
        ('fixture.empty', STRING, ''), ('fixture.none', ARRAY, (UINT32, [])),
        ('fixture.no_strings', ARRAY, (STRING, [])), (NEXTN, UINT8, 1)] + base_entries())
    out['key_at_end_of_file'] = dict(tensors=False, entries=base_entries() + [(NEXTN, UINT32, 3)])
    out['entries_4096'] = dict(entries=[('fixture.f%04d' % i, UINT8, i % 256) for i in range(4095)] +
                               [(NEXTN, UINT32, 5)])
    out['Mod\u00e8le \u00dcnique'] = dict(entries=base_entries() + [(NEXTN, UINT8, 2)])

    # Within our limits, beyond the npm parser's own caps (10 MB strings,
    # a million array elements).
    out['string_64mib'] = dict(entries=base_entries() + [
        ('fixture.blob', STRING, Hole(0x4000000)), (NEXTN, UINT32, 3)])
    out['uint8_array_64mi'] = dict(entries=base_entries() + [
        ('fixture.bytes', ARRAY, (UINT8, Hole(0x4000000))), (NEXTN, UINT32, 6)])

    # Hostile or broken: each must give 0.
    out['entries_4097'] = dict(entries=[(NEXTN, UINT32, 1)] +
                               [('fixture.f%04d' % i, UINT8, 0) for i in range(4096)])
    out['nested_depth4'] = dict(entries=base_entries() + [
        ('fixture.nested', ARRAY, nested(5)), (NEXTN, UINT32, 1)])
    out['string_over_limit'] = dict(entries=base_entries() + [
        ('fixture.blob', STRING, Hole(0x4000001)), (NEXTN, UINT32, 1)])
    out['uint8_array_over_limit'] = dict(entries=base_entries() + [
        ('fixture.bytes', ARRAY, (UINT8, Raw(struct.pack('<Q', 0x4000001)))), (NEXTN, UINT32, 1)],
        size=0x4000100)
    out['string_array_over_limit'] = dict(entries=base_entries() + [
        ('fixture.strings', ARRAY, (STRING, Raw(struct.pack('<Q', 0x200001)))), (NEXTN, UINT32, 1)],
        size=0x2000000)
    trunc = base_entries() + [('fixture.text', STRING, 'x' * 100), (NEXTN, UINT32, 1)]
    out['truncated_skipped_value'] = dict(entries=trunc, cut=write_size(trunc[:-1]) - 90)
    out['truncated_key_value'] = dict(
        tensors=False, entries=base_entries() + [(NEXTN, UINT32, 1)],
        cut=write_size(base_entries() + [(NEXTN, UINT32, 1)]) - 2)
    out['unknown_type'] = dict(entries=base_entries() + [('fixture.odd', 13, Raw(b'\0' * 8)), (NEXTN, UINT32, 1)])
    out['unknown_element_type'] = dict(entries=base_entries() + [
        ('fixture.odd', ARRAY, (13, Raw(struct.pack('<Q', 1) + b'\0' * 8))), (NEXTN, UINT32, 1)])
    out['int32_minus_1'] = dict(entries=base_entries() + [(NEXTN, INT32, -1)])
    out['int8_minus_1'] = dict(entries=base_entries() + [(NEXTN, INT8, -1)])
    out['int64_minus_1'] = dict(entries=base_entries() + [(NEXTN, INT64, -1)])
    out['uint64_65'] = dict(entries=base_entries() + [(NEXTN, UINT64, 65)])
    out['uint64_high_bit'] = dict(entries=base_entries() + [(NEXTN, UINT64, (1 << 63) | 1)])
    out['float32'] = dict(entries=base_entries() + [(NEXTN, FLOAT32, 1.0)])
    out['bool'] = dict(entries=base_entries() + [(NEXTN, BOOL, True)])
    out['string_value'] = dict(entries=base_entries() + [(NEXTN, STRING, '1')])
    out['version_1'] = dict(version=1, entries=base_entries() + [(NEXTN, UINT32, 1)])
    out['version_4'] = dict(version=4, entries=base_entries() + [(NEXTN, UINT32, 1)])
    out['bad_magic'] = dict(magic=b'GGUG', entries=base_entries() + [(NEXTN, UINT32, 1)])
    out['no_entries'] = dict(entries=[])
    out['key_length_0'] = dict(entries=[(b'', UINT32, 1), (NEXTN, UINT32, 1)])
    out['key_length_65536'] = dict(entries=[(b'k' * 65536, UINT32, 1), (NEXTN, UINT32, 1)])
    out['skip_ends_at_end_of_file'] = dict(tensors=False, entries=base_entries())
    return out


def write_size(entries):
    """Bytes of header and metadata of `entries`, without tensors."""
    import io
    buf = io.BytesIO()
    w = Writer(buf)
    w.raw(b'GGUF')
    w.u32(3)
    w.u64(0)
    w.u64(len(entries))
    for key, vtype, value in entries:
        w.string(key)
        w.u32(vtype)
        w.value(vtype, value)
    return buf.tell()


def write_fixtures(outdir):
    os.makedirs(outdir, exist_ok=True)
    manifest = {}
    for name, args in fixtures().items():
        path = os.path.join(outdir, name + '.gguf')
        w = write_gguf(path, **args)
        manifest[name] = {'path': path, 'holes': w.holes, 'values': w.values}
    for name, data in (('empty_file', b''), ('magic_only', b'GGUF')):
        path = os.path.join(outdir, name + '.gguf')
        with open(path, 'wb') as f:
            f.write(data)
        manifest[name] = {'path': path, 'holes': [], 'values': []}
    return manifest


def write_bench(path):
    """A large model's header: 150,000 tokens, their scores and types, and
    150,000 merges, no nextn key, tensor data left as a 10 GiB hole."""
    tokens = ['\u2581tok%d' % i for i in range(150000)]
    merges = ['\u2581t ok%d' % i for i in range(150000)]
    entries = base_entries()[:5] + [
        ('tokenizer.ggml.model', STRING, 'gpt2'),
        ('tokenizer.ggml.tokens', ARRAY, (STRING, tokens)),
        ('tokenizer.ggml.token_type', ARRAY, (INT32, [1] * 150000)),
        ('tokenizer.ggml.merges', ARRAY, (STRING, merges)),
        ('tokenizer.chat_template', STRING, '{% for m in messages %}{{ m.content }}{% endfor %}'),
    ]
    write_gguf(path, entries, size=10 * 1024 ** 3)
    return {'path': path, 'metadata_bytes': write_size(entries)}


def main(argv):
    if len(argv) == 2 and argv[0] == 'fixtures':
        print(json.dumps(write_fixtures(argv[1])))
        return 0
    if len(argv) == 2 and argv[0] == 'bench':
        print(json.dumps(write_bench(argv[1])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

# csv_report: writes a Markdown report of a CSV or TSV file (summary,
# columns, numeric statistics, sample rows) into the Documents lane.
import csv
import gc
import math
import os
from itertools import islice, repeat, zip_longest

CSV_REPORT = "csv_report"
CSV_CAP_BYTES = 10 * 1024 * 1024
CSV_ROW_LIMIT = 100000
# Rows are taken in blocks of about this many cells and their strings freed
# while still in the cache: keeping every row alive made reading take twice
# as long.
BLOCK_CELLS = 10000


def open_csv_text(path, encoding):
    """The file as text, decoded as read_text_file decoded it and cut into
    lines as newline="" does, so a quoted cell keeps its line break. Read
    from the file rather than the decoded text, which io.StringIO would copy
    at four bytes a character."""
    codec, errors = ("utf-8", "replace") if encoding == "utf-8-replace" else (encoding, "strict")
    return open(path, encoding=codec, errors=errors, newline="")


def read_text_head(path, chars):
    """The first `chars` characters of the text read_text_file gives and the
    name of its decoding. A file of ASCII bytes is only read through in
    pieces, as utf-8-sig reads it as it stands; any other is decoded whole."""
    piece = bytearray(1 << 16)
    head = None
    with open(path, "rb", buffering=0) as handle:
        while True:
            size = handle.readinto(piece)
            if not size:
                break
            read = piece if size == len(piece) else bytes(piece[:size])
            if not read.isascii():
                text, encoding = read_text_file(path)
                return text[:chars], encoding
            if head is None:
                head = read[:chars].decode("ascii")
    return head or "", "utf-8-sig"


def csv_choose_delimiter(text, extension, warnings):
    if extension == ".tsv":
        delimiter, dialect = "\t", "default-tsv"
    else:
        delimiter, dialect = ",", "default-csv"
    try:
        sniffed = csv.Sniffer().sniff(text, delimiters=",\t;|")
        delimiter, dialect = sniffed.delimiter, "sniffed"
    except csv.Error:
        warnings.append("Could not confidently sniff delimiter; used extension/default delimiter.")
    return delimiter, dialect


# What is left of a number once its signs are gone: float() takes no other
# ASCII character, and the letters it does take only spell "nan" and "inf",
# which are words here too.
_DIGIT_BYTES = b"0123456789eE_"
_NUMBER_BYTES = _DIGIT_BYTES + b"."


def count_sure_words(texts, joined):
    """How many of the trimmed, comma-free texts (`joined` is them joined)
    float() surely rejects: one with a character it never takes, with a sign
    that neither starts the text nor follows an exponent (as in a date), or
    with two '.'. Each text is framed as \\x01 ... \\x00 in one byte string,
    so a text with nothing left between its marks may be a number.
    Characters beyond ASCII (digits of other scripts) are dropped first, as
    they might belong to one."""
    if "\x00" in joined or "\x01" in joined:
        return 0
    data = b"\x01" + "\x00\x01".join(texts).encode("ascii", "ignore") + b"\x00"
    # Most often every text holds a letter or a space.
    if b"\x01\x00" not in data.translate(None, _NUMBER_BYTES + b"+-"):
        return len(texts)
    data = data.replace(b"e-", b"").replace(b"e+", b"").replace(b"E-", b"").replace(b"E+", b"")
    data = data.replace(b"\x01-", b"\x01").replace(b"\x01+", b"\x01").translate(None, _DIGIT_BYTES)
    # A number keeps one '.' at most: an address or a version keeps more.
    return len(texts) - data.replace(b"\x01.\x00", b"\x01\x00").count(b"\x01\x00")


def take_numbers(texts, numbers):
    """Appends the floats of the texts that float() reads to `numbers`, in
    order; gives how many it rejects. Halves a run that fails until the runs
    are short, so a few words among many numbers cost little."""
    if len(texts) > 16:
        start = len(numbers)
        try:
            numbers += map(float, texts)
            return 0
        except ValueError:
            del numbers[start:]
        half = len(texts) // 2
        return take_numbers(texts[:half], numbers) + take_numbers(texts[half:], numbers)
    words = 0
    for text in texts:
        try:
            numbers.append(float(text))
        except ValueError:
            words += 1
    return words


class ColumnTally:
    """One column over the data rows: its non-blank cells and, while it can
    still be numeric, the float of each cell that has one (the trimmed text
    with ',' removed), in file order. "nan" and "inf" are kept until the end
    and are words there, as they would poison the sums and the JSON."""

    __slots__ = ("filled", "numbers", "words", "commas")

    def __init__(self):
        self.filled = 0
        self.numbers = []
        self.words = 0
        self.commas = False

    def add(self, cells, word_limit):
        numbers = self.numbers
        if numbers is not None:
            # float() trims white space itself and fails on a blank or a ','
            # anywhere, so a run it reads whole has no blank cell and gives
            # the numbers of the trimmed texts.
            start = len(numbers)
            try:
                numbers += map(float, map(str.replace, cells, repeat(","), repeat("")) if self.commas else cells)
                self.filled += len(cells)
                return
            except ValueError:
                del numbers[start:]
        blank = cells.count("")
        spaces = len(list(filter(str.isspace, cells)))
        self.filled += len(cells) - blank - spaces
        if numbers is None:
            return
        if spaces:
            cells = list(filter(None, map(str.strip, cells)))
        elif blank:
            cells = list(filter(None, cells))
        texts = list(map(str.strip, cells))
        joined = "".join(texts)
        if "," in joined:
            self.commas = True
            texts = list(map(str.replace, texts, repeat(","), repeat("")))
            # A ',' beside white space can leave it at an end, where float()
            # trims it; only the test for words may trim it too.
            words = count_sure_words(list(map(str.strip, texts)), joined.replace(",", ""))
        else:
            words = count_sure_words(texts, joined)
        if words < len(texts):
            words = take_numbers(texts, numbers)
        self.words += words
        if self.words > word_limit:
            self.numbers = None

    def numeric_summary(self, name):
        numbers = self.numbers
        if not numbers:
            return None
        total = sum(numbers)
        if not math.isfinite(total):
            numbers = list(filter(math.isfinite, numbers))
            total = sum(numbers)
        words = self.filled - len(numbers)
        if not numbers or words > 0.2 * self.filled or len(numbers) < 0.8 * self.filled:
            return None
        return {"column": name, "count": len(numbers), "sum": round(total, 6), "min": round(min(numbers), 6),
                "max": round(max(numbers), 6), "average": round(total / len(numbers), 6)}


def ragged_columns(block, width):
    """The block's columns without padding, for rows so uneven that padding
    them would make most of the cells."""
    columns = [[] for _ in range(width)]
    for row in block:
        for column, cell in zip(columns, row):
            column.append(cell)
    return columns


def tally_rows(reader):
    """Reads up to CSV_ROW_LIMIT records and gives their count, the header,
    the first 10 data rows, the lengths of the first 200 records and a
    ColumnTally per column of the data rows."""
    # The collector would only walk the rows again and again: they make no
    # cycles.
    gc.disable()
    header = None
    sample = []
    lengths = []
    tallies = []
    row_count = 0
    # At most this many words leave a column numeric, whatever its length.
    word_limit = 0.2 * (CSV_ROW_LIMIT - 1)
    rows = islice(reader, CSV_ROW_LIMIT)
    block = list(islice(rows, 100))
    while block:
        row_count += len(block)
        sizes = list(map(len, block))
        if len(lengths) < 200:
            lengths += sizes[:200 - len(lengths)]
        if header is None:
            header = block[0]
            del block[0], sizes[0]
            sample = block[:10]
        longest = max(sizes, default=0)
        cells = sum(sizes)
        tallies.extend(ColumnTally() for _ in range(longest - len(tallies)))
        if min(sizes, default=0) == longest:
            columns = zip(*block)
        elif longest * len(block) <= 2 * cells:
            columns = zip_longest(*block, fillvalue="")
        else:
            columns = ragged_columns(block, longest)
        for tally, column in zip(tallies, columns):
            tally.add(column, word_limit)
        block = list(islice(rows, max(16, min(BLOCK_CELLS, BLOCK_CELLS * len(block) // max(1, cells)))))
    return row_count, header or [], sample, lengths, tallies


def md_cell(value):
    text = str(value).replace("\r", " ").replace("\n", " ").replace("|", "\\|")
    return text[:77] + "..." if len(text) > 80 else text


def md_table(headers, rows):
    lines = ["| " + " | ".join(md_cell(h) for h in headers) + " |",
             "| " + " | ".join("---" for _ in headers) + " |"]
    lines.extend("| " + " | ".join(md_cell(c) for c in row) + " |" for row in rows)
    return lines


def main():
    raw_path, out_arg = expect_args(
        CSV_REPORT, 2, "csv_report expects exactly two internal arguments: input path and fixed output directory")
    path, size = check_input_file(
        CSV_REPORT, raw_path, (".csv", ".tsv"), CSV_CAP_BYTES, "Only .csv and .tsv files are supported by csv_report",
        "File is larger than the first-phase 10 MB safety cap")
    head, encoding = read_text_head(path, 65536)
    warnings = []
    delimiter, dialect = csv_choose_delimiter(head, os.path.splitext(path)[1].lower(), warnings)

    # The reader sees the whole file, not lines cut apart first, so a quoted
    # cell holding a line break stays one cell, as csv_inspect counts it.
    try:
        with open_csv_text(path, encoding) as handle:
            row_count, header, sample, lengths, tallies = tally_rows(csv.reader(handle, delimiter=delimiter))
    except csv.Error as exc:
        fail(CSV_REPORT, 6, "CSV parse failed: " + str(exc), path=path)
    if row_count >= CSV_ROW_LIMIT:
        warnings.append("Stopped scanning at 100000 rows.")

    data_count = max(0, row_count - 1)
    width = max(max(lengths, default=0), len(tallies))
    if any(n != width for n in lengths):
        warnings.append("Some sampled rows have inconsistent column counts.")
    names = [header[i].strip() if i < len(header) and header[i].strip() else "column_%d" % (i + 1)
             for i in range(width)]
    tallies.extend(ColumnTally() for _ in range(width - len(tallies)))

    stats = []
    numeric = []
    for name, tally in zip(names, tallies):
        stats.append((name, tally.filled, data_count - tally.filled))
        summary = tally.numeric_summary(name)
        if summary:
            numeric.append(summary)

    out_dir = prepare_output_dir(out_arg)
    out_path, out_name = unique_output_path(out_dir, os.path.splitext(os.path.basename(path))[0], CSV_REPORT,
                                            "_report.md")
    lines = ["# CSV Report: " + os.path.basename(path), "",
             "Generated by Corvantis controlled Python backend (`csv_report`).", "", "## Summary", ""]
    lines += md_table(["Metric", "Value"], [
        ["Input file", shown_path(path)], ["Output report", shown_path(out_path)], ["Encoding", encoding],
        ["Delimiter", "\\t" if delimiter == "\t" else delimiter], ["Dialect", dialect],
        ["File size", "%d bytes" % size], ["Rows scanned", row_count], ["Data rows", data_count], ["Columns", width]])
    lines += ["", "## Columns", ""]
    lines += md_table(["#", "Column", "Non-empty", "Missing/blank"],
                      [[i + 1, n, ne, miss] for i, (n, ne, miss) in enumerate(stats)])
    lines.append("")
    if numeric:
        lines += ["## Numeric Summary", ""]
        lines += md_table(["Column", "Count", "Sum", "Min", "Max", "Average"],
                          [[s["column"], s["count"], s["sum"], s["min"], s["max"], s["average"]] for s in numeric])
        lines.append("")
    lines += ["## Sample Rows", ""]
    if sample:
        lines += md_table(names, [r[:width] + [""] * (width - len(r)) for r in sample])
    else:
        lines.append("_No data rows found._")
    lines += ["", "## Warnings", ""]
    lines += ["- " + w for w in warnings] or ["- None"]
    lines.append("")
    with open(out_path, "w", encoding="utf-8", newline="") as fh:
        fh.write("\n".join(lines))

    succeed(CSV_REPORT, input_path=path, output_path=out_path, output_filename=out_name,
            cwd=os.path.realpath(os.getcwd()), documents_dir=out_dir, file_size_bytes=size, encoding=encoding,
            delimiter=delimiter, dialect=dialect, rows_scanned=row_count, row_count_exact=row_count < CSV_ROW_LIMIT,
            data_row_count=data_count, column_count=width, columns=names, numeric_columns=numeric, warnings=warnings)


main()

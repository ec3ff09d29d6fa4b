# csv_inspect: describes a CSV or TSV file (delimiter, header row, column
# kinds, a few sample rows) so the model can plan how to process it whole.
import csv
import os
import re

CSV_INSPECT = "csv_inspect"
CSV_CAP_BYTES = 10 * 1024 * 1024
CSV_ROW_LIMIT = 100000
CSV_KEPT_ROWS = 12
_DIGITS = re.compile(r"[0-9]+")


def csv_records(path, encoding, delimiter):
    """The file's records, decoded as read_text_file decoded it and cut into
    lines as newline="" does, so a quoted cell keeps its line break. Read
    from the file rather than the decoded text, which io.StringIO would copy
    at four bytes a character."""
    codec, errors = ("utf-8", "replace") if encoding == "utf-8-replace" else (encoding, "strict")
    with open(path, encoding=codec, errors=errors, newline="") as handle:
        yield from csv.reader(handle, delimiter=delimiter)


def csv_choose_delimiter(text, extension, warnings):
    if extension == ".tsv":
        delimiter, dialect = "\t", "default-tsv"
    else:
        delimiter, dialect = ",", "default-csv"
    try:
        sniffed = csv.Sniffer().sniff(text[:65536], delimiters=",\t;|")
        delimiter, dialect = sniffed.delimiter, "sniffed"
    except csv.Error:
        warnings.append("Could not confidently sniff delimiter; used extension/default delimiter.")
    return delimiter, dialect


def looks_like_data(cell):
    text = cell.strip()
    if not text:
        return False
    parts = text.split("/")
    if len(parts) == 3 and all(_DIGITS.fullmatch(p) for p in parts):
        return True
    bare = text.replace("$", "").replace(",", "").replace("%", "")
    return bare.count(".") <= 1 and _DIGITS.fullmatch(bare.replace(".", "")) is not None


def header_score(row):
    cells = [c.strip() for c in row if c.strip()]
    if not cells:
        return -1000
    score = len(cells) - 3 * sum(1 for c in cells if looks_like_data(c))
    if len({" ".join(c.split()).lower() for c in cells}) == len(cells):
        score += 1
    return score


def cell_kind(cell):
    if not looks_like_data(cell):
        return "text"
    return "date" if cell.strip().count("/") == 2 else "number"


def column_type(values):
    kinds = {cell_kind(v) for v in values if v.strip()}
    if not kinds:
        return "empty"
    return kinds.pop() if len(kinds) == 1 else "mixed"


def main():
    raw_path = expect_args(CSV_INSPECT, 1, "csv_inspect expects exactly one file path argument")[0]
    path, size = check_input_file(
        CSV_INSPECT, raw_path, (".csv", ".tsv"), CSV_CAP_BYTES,
        "Only .csv and .tsv files are supported in this first data helper",
        "File is larger than the first-phase 10 MB safety cap")
    text, encoding = read_text_file(path)
    warnings = []
    delimiter, dialect = csv_choose_delimiter(text, os.path.splitext(path)[1].lower(), warnings)
    del text

    kept = []
    counted = 0
    try:
        for row in csv_records(path, encoding, delimiter):
            counted += 1
            if len(kept) < CSV_KEPT_ROWS:
                kept.append(row)
            if counted >= CSV_ROW_LIMIT:
                warnings.append("Stopped counting at 100000 rows.")
                break
    except csv.Error as exc:
        fail(CSV_INSPECT, 6, "CSV parse failed: " + str(exc), path=path)

    header_index = 0
    if kept:
        scores = [header_score(r) for r in kept[:10]]
        best = max(range(len(scores)), key=lambda i: (scores[i], -i))
        if scores[best] > scores[0]:
            header_index = best
    header = kept[header_index] if kept else []
    preamble = kept[:header_index]
    samples = kept[header_index + 1:header_index + 6]
    data_rows = max(0, counted - header_index - 1)
    width = max((len(r) for r in kept), default=0)
    if any(len(r) != width for r in kept):
        warnings.append("Sample rows have inconsistent column counts.")

    hints = []
    if header_index > 0:
        warnings.append("File has %d metadata row(s) ABOVE the real header. Row index %d (0-based) is the header. "
                        "Do not treat row 0 as the header." % (header_index, header_index))
        hints.append("pandas: pd.read_csv(path, skiprows=%d)" % header_index)
    if any("\n" in c or "\r" in c for c in header):
        warnings.append("Some header names contain embedded newlines (shown as \\n in the columns list). "
                        "Match on normalized names.")
        hints.append("normalize headers: df.columns = [' '.join(str(c).split()) for c in df.columns]")

    types = [column_type([r[i] if i < len(r) else "" for r in samples]) for i in range(len(header))]
    note = ("sample_rows shows only the first %d of %d data rows. Do NOT analyze, count, filter, or summarize the "
            "dataset from this sample; any dataset-level conclusion (totals, who matches a condition, expirations, "
            "etc.) requires processing the FULL file, e.g. with a Python script." % (len(samples), data_rows))
    succeed(CSV_INSPECT, path=path, cwd=os.path.realpath(os.getcwd()), file_size_bytes=size, encoding=encoding,
            delimiter=delimiter, dialect=dialect, rows_scanned=counted, row_count_exact=counted < CSV_ROW_LIMIT,
            column_count_sample=width, header_row_index=header_index, preamble_rows=preamble, columns=header,
            column_types_from_sample=types, data_row_count=data_rows, sample_rows=samples, sample_note=note,
            parse_hints=hints, warnings=warnings)


main()

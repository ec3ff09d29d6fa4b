# csv_report: writes a Markdown report of a CSV or TSV file (summary,
# columns, numeric statistics, sample rows) into the Documents lane.
import csv
import gc
import math
import os
import re
from itertools import islice, repeat, zip_longest

CSV_REPORT = "csv_report"
CSV_CAP_BYTES = 10 * 1024 * 1024
CSV_ROW_LIMIT = 100000


def open_csv_text(path, encoding):
    """The file as text, decoded as read_text_file decoded it and cut into
    lines as newline="" does, so a quoted cell keeps its line break. Read
    from the file rather than the decoded text, which io.StringIO would copy
    at four bytes a character."""
    codec, errors = ("utf-8", "replace") if encoding == "utf-8-replace" else (encoding, "strict")
    return open(path, encoding=codec, errors=errors, newline="")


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


# An ASCII character float() never takes; letters it does take only spell
# "nan" and "inf", which are words here too. The second form finds, in a
# column joined by NULs (which no cell holds), each cell with one or with a
# sign float() never takes (one that neither starts the cell nor follows an
# exponent, as in a date), commas aside, tried only where a cell starts. The
# third is float()'s own grammar for ASCII text.
_NEVER_A_NUMBER = re.compile(r"[^0-9eE+\-._\x80-\U0010ffff]").search
_WORDY_CELL = re.compile(
    r"(?<![^\x00])[^\x00]*?(?:[^0-9eE+\-._,\x80-\U0010ffff\x00]|[^\x00eE][+\-])[^\x00]*")
_DIGITS = r"[0-9](?:_?[0-9])*"
_FLOAT_TEXT = re.compile(r"\s*[+-]?(?:%s(?:\.(?:%s)?)?|\.%s)(?:[eE][+-]?%s)?\s*" % ((_DIGITS,) * 4)).fullmatch


def all_finite_floats(texts):
    """Every text as a finite float, or None."""
    try:
        numbers = list(map(float, texts))
    except ValueError:
        return None
    return numbers if all(map(math.isfinite, numbers)) else None


def column_numbers(cells):
    """The numbers among a column's non-blank cells (',' removed, read as
    floats; "nan" and "inf" are words here, as they would poison the sums
    and the JSON). Gives [] once the words can no longer stay under 20 %."""
    # Most numeric columns hold no commas: tried as they are first, they
    # need no copy and no scan for one.
    numbers = all_finite_floats(cells)
    if numbers is not None:
        return numbers
    words_allowed = 0.2 * len(cells)
    # A column of words shows it in its first fifth already.
    head = "\x00".join(cells[:int(words_allowed) + 1]).replace(",", "")
    if len(_WORDY_CELL.findall(head)) > words_allowed:
        return []
    bare = cells
    if "," in "".join(cells):
        bare = list(map(str.replace, cells, repeat(","), repeat("")))
        numbers = all_finite_floats(bare)
        if numbers is not None:
            return numbers
    numbers = []
    words = 0
    for text in bare:
        number = math.nan
        if not _NEVER_A_NUMBER(text) and (not text.isascii() or _FLOAT_TEXT(text)):
            try:
                number = float(text)
            except ValueError:
                pass
        if math.isfinite(number):
            numbers.append(number)
        else:
            words += 1
            if words > words_allowed:
                return []
    return numbers


def md_cell(value):
    text = str(value).replace("\r", " ").replace("\n", " ").replace("|", "\\|")
    return text[:77] + "..." if len(text) > 80 else text


def md_table(headers, rows):
    lines = ["| " + " | ".join(md_cell(h) for h in headers) + " |",
             "| " + " | ".join("---" for _ in headers) + " |"]
    lines.extend("| " + " | ".join(md_cell(c) for c in row) + " |" for row in rows)
    return lines


def numeric_summary(name, nonempty, numbers):
    if not numbers or len(numbers) < 0.8 * nonempty:
        return None
    total = sum(numbers)
    return {"column": name, "count": len(numbers), "sum": round(total, 6), "min": round(min(numbers), 6),
            "max": round(max(numbers), 6), "average": round(total / len(numbers), 6)}


def main():
    raw_path, out_arg = expect_args(
        CSV_REPORT, 2, "csv_report expects exactly two internal arguments: input path and fixed output directory")
    path, size = check_input_file(
        CSV_REPORT, raw_path, (".csv", ".tsv"), CSV_CAP_BYTES, "Only .csv and .tsv files are supported by csv_report",
        "File is larger than the first-phase 10 MB safety cap")
    text, encoding = read_text_file(path)
    warnings = []
    delimiter, dialect = csv_choose_delimiter(text, os.path.splitext(path)[1].lower(), warnings)
    del text

    # The reader sees the whole file, not lines cut apart first, so a quoted
    # cell holding a line break stays one cell, as csv_inspect counts it.
    # The rows are kept and make no cycles: without the collector walking
    # them again and again, reading takes a third of the time.
    gc.disable()
    try:
        with open_csv_text(path, encoding) as handle:
            rows = list(islice(csv.reader(handle, delimiter=delimiter), CSV_ROW_LIMIT))
    except csv.Error as exc:
        fail(CSV_REPORT, 6, "CSV parse failed: " + str(exc), path=path)
    if len(rows) >= CSV_ROW_LIMIT:
        warnings.append("Stopped scanning at 100000 rows.")

    header = rows[0] if rows else []
    data = rows[1:]
    width = max(map(len, rows), default=0)
    if any(len(r) != width for r in rows[:200]):
        warnings.append("Some sampled rows have inconsistent column counts.")
    names = [header[i].strip() if i < len(header) and header[i].strip() else "column_%d" % (i + 1)
             for i in range(width)]

    stats = []
    numeric = []
    columns = list(zip_longest(*data, fillvalue="")) if data else []
    for i, name in enumerate(names):
        filled = list(filter(None, map(str.strip, columns[i] if i < len(columns) else ())))
        stats.append((name, len(filled), len(data) - len(filled)))
        summary = numeric_summary(name, len(filled), column_numbers(filled))
        if summary:
            numeric.append(summary)

    out_dir = prepare_output_dir(out_arg)
    out_path, out_name = unique_output_path(out_dir, os.path.splitext(os.path.basename(path))[0], CSV_REPORT,
                                            "_report.md")
    lines = ["# CSV Report: " + os.path.basename(path), "",
             "Generated by Corvantis controlled Python backend (`csv_report`).", "", "## Summary", ""]
    lines += md_table(["Metric", "Value"], [
        ["Input file", path], ["Output report", out_path], ["Encoding", encoding],
        ["Delimiter", "\\t" if delimiter == "\t" else delimiter], ["Dialect", dialect],
        ["File size", "%d bytes" % size], ["Rows scanned", len(rows)], ["Data rows", len(data)], ["Columns", width]])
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
    if data:
        lines += md_table(names, [r[:width] + [""] * (width - len(r)) for r in data[:10]])
    else:
        lines.append("_No data rows found._")
    lines += ["", "## Warnings", ""]
    lines += ["- " + w for w in warnings] or ["- None"]
    lines.append("")
    with open(out_path, "w", encoding="utf-8", newline="") as fh:
        fh.write("\n".join(lines))

    succeed(CSV_REPORT, input_path=path, output_path=out_path, output_filename=out_name,
            cwd=os.path.realpath(os.getcwd()), documents_dir=out_dir, file_size_bytes=size, encoding=encoding,
            delimiter=delimiter, dialect=dialect, rows_scanned=len(rows), row_count_exact=len(rows) < CSV_ROW_LIMIT,
            data_row_count=len(data), column_count=width, columns=names, numeric_columns=numeric, warnings=warnings)


main()

# xlsx_report: writes a Markdown report of a workbook (per sheet: columns,
# numeric statistics, sample rows) from the values last saved.
import math
import os

XLSX_REPORT = "xlsx_report"
XLSX_CAP_BYTES = 50 * 1024 * 1024
XLSX_ROW_LIMIT = 100000
XLSX_MAX_COLUMNS = 200


def text_value(value):
    if value is None:
        return ""
    if isinstance(value, (str, bool, int, float)):
        return value
    return str(value)


def cell_number(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value) if math.isfinite(value) else None
    if isinstance(value, str):
        text = value.strip().replace(",", "")
        if text:
            try:
                number = float(text)
            except ValueError:
                return None
            return number if math.isfinite(number) else None
    return None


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


def report_sheet(book, name, warnings):
    label = '"%s"' % name
    try:
        sheet = book[name]
    except Exception as exc:
        warnings.append("Could not open sheet %s: %s" % (label, exc))
        return None
    rows = []
    try:
        for row in sheet.iter_rows(values_only=True):
            rows.append(row)
            if len(rows) >= XLSX_ROW_LIMIT:
                warnings.append("Sheet %s: stopped scanning at 100000 rows." % label)
                break
    except Exception as exc:
        warnings.append("Sheet %s: row scan failed: %s" % (label, exc))
        return None
    header = rows[0] if rows else ()
    data = rows[1:]
    longest = max((len(r) for r in rows), default=0)
    width = longest
    if width > XLSX_MAX_COLUMNS:
        width = XLSX_MAX_COLUMNS
        warnings.append("Sheet %s: column count exceeds 200; truncated for the report." % label)
    if any(len(r) != longest for r in rows[:200]):
        warnings.append("Sheet %s: some sampled rows have inconsistent column counts." % label)
    names = []
    for i in range(width):
        cell = header[i] if i < len(header) else None
        text = "" if cell is None else str(text_value(cell)).strip()
        names.append(text or "column_%d" % (i + 1))

    stats = []
    numeric = []
    for i, column in enumerate(names):
        nonempty = 0
        numbers = []
        for row in data:
            value = row[i] if i < len(row) else None
            if value is None or (isinstance(value, str) and not value.strip()):
                continue
            nonempty += 1
            number = cell_number(value)
            if number is not None:
                numbers.append(number)
        stats.append((column, nonempty, len(data) - nonempty))
        summary = numeric_summary(column, nonempty, numbers)
        if summary:
            numeric.append(summary)

    lines = ["## Sheet: " + name, ""]
    lines += md_table(["Metric", "Value"], [["Rows scanned", len(rows)], ["Data rows", len(data)], ["Columns", width]])
    lines += ["", "### Columns", ""]
    lines += md_table(["#", "Column", "Non-empty", "Missing/blank"],
                      [[i + 1, n, ne, miss] for i, (n, ne, miss) in enumerate(stats)])
    lines.append("")
    if numeric:
        lines += ["### Numeric Summary", ""]
        lines += md_table(["Column", "Count", "Sum", "Min", "Max", "Average"],
                          [[s["column"], s["count"], s["sum"], s["min"], s["max"], s["average"]] for s in numeric])
        lines.append("")
    lines += ["### Sample Rows", ""]
    if data:
        sample = []
        for row in data[:10]:
            cells = [text_value(v) for v in row[:width]]
            sample.append(cells + [""] * (width - len(cells)))
        lines += md_table(names, sample)
    else:
        lines.append("_No data rows found._")
    lines.append("")
    record = {"name": name, "rows_scanned": len(rows), "data_row_count": len(data), "column_count": width,
              "columns": names, "numeric_columns": numeric}
    return record, "\n".join(lines)


def main():
    raw_path, out_arg = expect_args(
        XLSX_REPORT, 2, "xlsx_report expects exactly two internal arguments: input path and fixed output directory")
    path, size = check_input_file(
        XLSX_REPORT, raw_path, (".xlsx",), XLSX_CAP_BYTES,
        "Only .xlsx files are supported by xlsx_report (no .xls, .xlsm with macros, or .xlsb)",
        "Workbook is larger than the first-phase 50 MB safety cap")
    openpyxl = import_optional(XLSX_REPORT, ["openpyxl"], "openpyxl", "python3-openpyxl",
                               "The openpyxl Python package is required for xlsx_report. Install it with: ")
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    except Exception as exc:
        fail(XLSX_REPORT, 6, "Could not open workbook: " + str(exc), path=path)
    warnings = []
    sheets = []
    blocks = []
    for name in book.sheetnames:
        done = report_sheet(book, name, warnings)
        if done is not None:
            sheets.append(done[0])
            blocks.append(done[1])
    try:
        book.close()
    except Exception:
        pass

    out_dir = prepare_output_dir(out_arg)
    out_path, out_name = unique_output_path(out_dir, os.path.splitext(os.path.basename(path))[0], XLSX_REPORT,
                                            "_report.md")
    head = ["# XLSX Report: " + os.path.basename(path), "",
            "Generated by Corvantis controlled Python backend (`xlsx_report`).", "", "## Summary", ""]
    head += md_table(["Metric", "Value"], [["Input file", shown_path(path)], ["Output report", shown_path(out_path)],
                                          ["File size", "%d bytes" % size], ["Sheets", len(sheets)]])
    tail = ["## Warnings", ""] + (["- " + w for w in warnings] or ["- None"]) + [""]
    with open(out_path, "w", encoding="utf-8", newline="") as fh:
        fh.write("\n".join(head) + "\n" + "\n".join(blocks) + "\n" + "\n".join(tail))

    succeed(XLSX_REPORT, input_path=path, output_path=out_path, output_filename=out_name,
            cwd=os.path.realpath(os.getcwd()), documents_dir=out_dir, file_size_bytes=size,
            sheet_count=len(sheets), sheets=sheets, warnings=warnings)


main()

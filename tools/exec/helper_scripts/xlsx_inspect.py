# xlsx_inspect: describes every sheet of a workbook (rows, header, a few
# sample rows) from the values last saved, so the model can plan.
import os

XLSX_INSPECT = "xlsx_inspect"
XLSX_CAP_BYTES = 50 * 1024 * 1024
XLSX_ROW_LIMIT = 100000
XLSX_MAX_COLUMNS = 200


def json_value(value):
    if value is None:
        return ""
    if isinstance(value, (str, bool, int, float)):
        return value
    return str(value)


def inspect_sheet(book, name, warnings):
    label = '"%s"' % name
    try:
        sheet = book[name]
    except Exception as exc:
        warnings.append("Could not open sheet %s: %s" % (label, exc))
        return None
    kept = []
    counted = 0
    try:
        for row in sheet.iter_rows(values_only=True):
            counted += 1
            if len(kept) < 6:
                kept.append(list(row))
            if counted >= XLSX_ROW_LIMIT:
                warnings.append("Sheet %s: stopped counting at 100000 rows." % label)
                break
    except Exception as exc:
        warnings.append("Sheet %s: row scan failed: %s" % (label, exc))
    header = kept[0] if kept else []
    if len(header) > XLSX_MAX_COLUMNS:
        header = header[:XLSX_MAX_COLUMNS]
        warnings.append("Sheet %s: column count exceeds 200; truncated." % label)
    return {"name": name, "rows_scanned": counted, "row_count_exact": counted < XLSX_ROW_LIMIT,
            "column_count_sample": max((len(r) for r in kept), default=0),
            "columns": [json_value(v) for v in header],
            "sample_rows": [[json_value(v) for v in r[:XLSX_MAX_COLUMNS]] for r in kept[1:6]]}


def main():
    raw_path = expect_args(XLSX_INSPECT, 1, "xlsx_inspect expects exactly one file path argument")[0]
    path, size = check_input_file(
        XLSX_INSPECT, raw_path, (".xlsx",), XLSX_CAP_BYTES,
        "Only .xlsx files are supported by xlsx_inspect (no .xls, .xlsm with macros, or .xlsb)",
        "Workbook is larger than the first-phase 50 MB safety cap")
    openpyxl = import_optional(XLSX_INSPECT, ["openpyxl"], "openpyxl", "python3-openpyxl",
                               "The openpyxl Python package is required for xlsx_inspect. Install it with: ")
    try:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    except Exception as exc:
        fail(XLSX_INSPECT, 6, "Could not open workbook: " + str(exc), path=path)
    warnings = []
    sheets = []
    for name in book.sheetnames:
        record = inspect_sheet(book, name, warnings)
        if record is not None:
            sheets.append(record)
    try:
        book.close()
    except Exception:
        pass
    succeed(XLSX_INSPECT, path=path, cwd=os.path.realpath(os.getcwd()), file_size_bytes=size,
            sheet_count=len(sheets), sheets=sheets, warnings=warnings)


main()

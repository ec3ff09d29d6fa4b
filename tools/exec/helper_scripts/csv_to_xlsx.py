# csv_to_xlsx: converts a CSV or TSV file into a typed workbook (one sheet
# "Data", bold frozen header, filter, widths) in the Spreadsheets lane.
import csv
import os
import re

CSV_TO_XLSX = "csv_to_xlsx"
CSV_CAP_BYTES = 10 * 1024 * 1024
CSV_ROW_LIMIT = 100000
EXCEL_MAX_COLUMNS = 16384
_INTEGER = re.compile(r"[+-]?[0-9]+")
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[+-]?[0-9]+[eE][+-]?[0-9]+")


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


def typed_value(cell):
    text = cell.strip()
    if not text:
        return None
    bare = text.replace(",", "") if "," in text else text
    if _INTEGER.fullmatch(bare):
        digits = bare.lstrip("+-")
        # Codes such as 007 keep their leading zero.
        return text if len(digits) > 1 and digits[0] == "0" else int(bare)
    if _DECIMAL.fullmatch(bare):
        return float(bare)
    return text


def unique_xlsx_path(out_dir, stem, fallback):
    """unique_output_path for a bare ".xlsx" ending, which it would take for
    a dot-file name and number as "name.xlsx_2"."""
    folder = os.path.abspath(out_dir)
    base = sanitize_stem(stem, fallback)
    for suffix in [""] + ["_%d" % n for n in range(2, 1000)]:
        name = base + suffix + ".xlsx"
        if not os.path.lexists(os.path.join(folder, name)):
            return os.path.join(folder, name), name
    name = base + "_latest.xlsx"
    return os.path.join(folder, name), name


class TextCells:
    """Makes the cells of one streamed sheet. Strings stay text: openpyxl
    would store "=..." as a formula and "#N/A" as an error value."""

    def __init__(self, sheet):
        from openpyxl.cell import WriteOnlyCell
        from openpyxl.cell.cell import ERROR_CODES, ILLEGAL_CHARACTERS_RE
        self._make = WriteOnlyCell
        self._sheet = sheet
        self._errors = frozenset(ERROR_CODES)
        self._illegal = ILLEGAL_CHARACTERS_RE

    def value(self, value, font=None):
        if isinstance(value, str):
            if self._illegal.search(value):
                value = self._illegal.sub("", value)
            if font is None and not value.startswith("=") and value not in self._errors:
                return value
            cell = self._make(self._sheet)
            cell._value = value
            cell.data_type = "s"
        elif font is None:
            return value
        else:
            cell = self._make(self._sheet, value=value)
        if font is not None:
            cell.font = font
        return cell


def main():
    raw_path, out_arg = expect_args(
        CSV_TO_XLSX, 2, "csv_to_xlsx expects exactly two internal arguments: input path and fixed output directory")
    path, size = check_input_file(
        CSV_TO_XLSX, raw_path, (".csv", ".tsv"), CSV_CAP_BYTES,
        "Only .csv and .tsv files are supported by csv_to_xlsx",
        "File is larger than the first-phase 10 MB safety cap")
    text, encoding = read_text_file(path)
    warnings = []
    delimiter, dialect = csv_choose_delimiter(text, os.path.splitext(path)[1].lower(), warnings)
    del text
    # Loaded once the decoded text is gone, so the two never add up.
    openpyxl = import_optional(CSV_TO_XLSX, ["openpyxl"], "openpyxl", "python3-openpyxl",
                               "The openpyxl Python package is required for csv_to_xlsx. Install it with: ")

    def records():
        return csv_records(path, encoding, delimiter)

    # First pass: count, check the width and measure the columns, so the
    # widths are set before the streamed rows and nothing is kept.
    count = 0
    widths = []
    try:
        for row in records():
            if len(row) > EXCEL_MAX_COLUMNS:
                fail(CSV_TO_XLSX, 9, "CSV has more columns than Excel supports", path=path, columns=len(row),
                     excel_max_columns=EXCEL_MAX_COLUMNS)
            if len(row) > len(widths):
                widths.extend([0] * (len(row) - len(widths)))
            for i, cell in enumerate(row):
                if len(cell) > widths[i]:
                    widths[i] = len(cell)
            count += 1
            if count >= CSV_ROW_LIMIT:
                warnings.append("Stopped writing after 100000 rows.")
                break
    except csv.Error as exc:
        fail(CSV_TO_XLSX, 6, "CSV parse failed: " + str(exc), path=path)

    out_dir = prepare_output_dir(out_arg)
    out_path, out_name = unique_xlsx_path(out_dir, os.path.splitext(os.path.basename(path))[0], "workbook")
    from openpyxl.styles import Font
    from openpyxl.utils import get_column_letter

    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    for i, longest in enumerate(widths, 1):
        sheet.column_dimensions[get_column_letter(i)].width = min(40, max(10, longest + 2))
    if count:
        sheet.freeze_panes = "A2"
        if count > 1:
            sheet.auto_filter.ref = "A1:%s%d" % (get_column_letter(max(1, len(widths))), count)
    cells = TextCells(sheet)
    bold = Font(bold=True)
    written = 0
    for row in records():
        if written >= count:
            break
        if written == 0:
            sheet.append([cells.value(typed_value(c), bold) for c in row])
        else:
            sheet.append([cells.value(typed_value(c)) for c in row])
        written += 1
    try:
        book.save(out_path)
    except Exception as exc:
        fail(CSV_TO_XLSX, 10, "Could not save workbook: " + str(exc), output_path=out_path)

    succeed(CSV_TO_XLSX, input_path=path, output_path=out_path, output_filename=out_name,
            cwd=os.path.realpath(os.getcwd()), spreadsheets_dir=out_dir, file_size_bytes=size, encoding=encoding,
            delimiter=delimiter, dialect=dialect, rows_written=written, row_count_exact=count < CSV_ROW_LIMIT,
            column_count_max=len(widths), warnings=warnings)


main()

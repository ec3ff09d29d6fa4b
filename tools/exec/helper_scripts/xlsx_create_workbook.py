# xlsx_create_workbook: builds a formatted workbook from a JSON description
# written by a model. Small JSON slips are repaired one at a time, the
# totals of a common summary sheet are corrected from its data, and no text
# becomes a live formula unless formulas were asked for.
import datetime
import json
import math
import os
import re

CREATE_WORKBOOK = "xlsx_create_workbook"
SPEC_CAP_BYTES = 262144
MAX_SHEETS = 20
MAX_ROWS = 10000
MAX_HEADERS = 200
MAX_CELLS = 250000

FLAG_KEYS = ("allow_formulas", "allow_formula", "formulas_allowed", "formula_allowed", "enable_formulas",
             "enable_formula", "formulas_enabled", "formula_enabled", "allow_excel_formulas", "formulas")
FLAG_TRUE = ("1", "true", "yes", "y", "on", "allow", "allowed", "enable", "enabled")
FLAG_FALSE = ("0", "false", "no", "n", "off", "deny", "disabled", "disable")
FORMULA_KEYS = ("formula", "excel_formula", "xlsx_formula", "cell_formula")
VALUE_KEYS = ("value", "text", "label")
KINDS = ("currency", "number", "integer", "percent", "date")
KIND_FORMATS = {"currency": "$#,##0.00", "number": "#,##0.00", "integer": "0", "percent": "0.00%",
                "date": "yyyy-mm-dd"}
KIND_NAMES = {}
for _kind, _names in (("currency", "currency money dollars dollar amount cost price"),
                      ("number", "number numeric decimal float"), ("integer", "integer int whole whole_number"),
                      ("percent", "percent percentage %"), ("date", "date")):
    for _name in _names.split():
        KIND_NAMES[_name] = _kind
FORMAT_MAP_KEYS = ("column_formats", "column_format", "formats", "format_columns")
REF_KEYS = ("column", "header", "name", "ref")
COLUMN_REF_KEYS = ("name", "header", "column")
FORMAT_NAME_KEYS = ("format", "type", "number_format")
HEADER_FILL = "D9EAF7"
TITLE_FILL = "BDD7EE"
BORDER_COLOUR = "D9D9D9"
_PLAIN_NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?")
_DATE_FORMS = ((re.compile(r"[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"), "%Y-%m-%d"),
               (re.compile(r"[0-9]{1,2}/[0-9]{1,2}/[0-9]{4}"), "%m/%d/%Y"),
               (re.compile(r"[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}"), "%m/%d/%y"))


class BuildError(Exception):
    pass


# ---- loading the description --------------------------------------------

def outside_strings(text):
    """A mask of the characters that stand outside JSON string literals."""
    mask = bytearray(len(text))
    in_string = escaped = False
    for i, ch in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        else:
            mask[i] = 1
    return mask


def _skip_space(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def _back_space(text, i):
    while i >= 0 and text[i].isspace():
        i -= 1
    return i


def repair_escapes(text):
    out = []
    i, n = 0, len(text)
    in_string = False
    while i < n:
        ch = text[i]
        if not in_string:
            in_string = ch == '"'
            out.append(ch)
            i += 1
        elif ch == "\\":
            nxt = text[i + 1:i + 2]
            if nxt and nxt in '"\\/bfnrt':
                out.append(text[i:i + 2])
                i += 2
            elif nxt == "u" and re.fullmatch(r"[0-9a-fA-F]{4}", text[i + 2:i + 6]):
                out.append(text[i:i + 6])
                i += 6
            else:
                i += 1  # the backslash goes, the character after it stays
        else:
            in_string = ch != '"'
            out.append(ch)
            i += 1
    return "".join(out)


def repair_missing_commas(text):
    mask = outside_strings(text)
    out, note = [], None
    for i, ch in enumerate(text):
        out.append(ch)
        if mask[i] and ch in "]}":
            j = _skip_space(text, i + 1)
            if j < len(text) and text[j] in "[{":
                out.append(",")
                note = note or "inserted a missing comma between %s and %s" % (ch, text[j])
    return "".join(out), note


def repair_trailing_commas(text):
    mask = outside_strings(text)
    out = []
    for i, ch in enumerate(text):
        if mask[i] and ch == ",":
            j = _skip_space(text, i + 1)
            if j < len(text) and text[j] in "]}":
                continue
        out.append(ch)
    return "".join(out), "removed a trailing comma before a closing bracket"


def repair_spurious_closers(text):
    mask = outside_strings(text)
    out, note = [], None
    for i, ch in enumerate(text):
        if mask[i] and ch in "]}":
            before = _back_space(text, i - 1)
            after = _skip_space(text, i + 1)
            if after < len(text) and text[after] == ",":
                after = _skip_space(text, after + 1)
            if before >= 0 and text[before] in "]}" and after < len(text) and text[after] in "[{":
                note = note or "removed a spurious '%s' between two sibling elements" % ch
                continue
        out.append(ch)
    return "".join(out), note


_ROWS_CLOSE_NOTE = "added a missing rows-array close bracket before the next sheet object"
_NAME_KEY = r"""(?:"name"|'name')"""


def repair_candidates(text):
    yield repair_escapes(text), "removed invalid backslash escapes inside JSON strings"
    yield repair_missing_commas(text)
    yield repair_trailing_commas(text)
    yield repair_spurious_closers(text)
    yield re.sub(r"(\]\s*)(\}\s*,\s*\{\s*" + _NAME_KEY + r"\s*:)", r"\1]\2", text), _ROWS_CLOSE_NOTE
    yield re.sub(r"(\}\s*,\s*\{\s*" + _NAME_KEY + r")", r"]\1", text), _ROWS_CLOSE_NOTE
    if text.endswith("]}}]}"):
        yield text[:-5] + "]]}]}", "replaced final mistaken sheet close with a rows-array close bracket"
    if text.endswith("}]}"):
        yield text[:-3] + "]}]}", "added a missing final rows-array close bracket"


def load_workbook_spec(text):
    """The parsed description and the note of the one repair that made it
    parse (None when it parsed as written). Repairs are never combined."""
    text = text.strip()
    try:
        return json.loads(text), None
    except ValueError as exc:
        first = exc
    seen = {text}
    for candidate, note in repair_candidates(text):
        if candidate in seen:
            continue
        seen.add(candidate)
        try:
            return json.loads(candidate), note
        except ValueError:
            continue
    raise first


def format_parse_error(text, message):
    found = re.search(r"char (\d+)", message)
    if not found:
        return "Invalid JSON workbook spec: " + message
    if not text:
        return "Invalid JSON workbook spec: " + message + " (no input received)."
    pos = min(int(found.group(1)), len(text))
    start, end = max(0, pos - 30), min(len(text), pos + 30)
    snippet = text[start:end].replace("\r", " ").replace("\n", " ")
    snippet = ("..." if start > 0 else "") + snippet + ("..." if end < len(text) else "")
    if "Expecting" in message and "','" in message:
        hint = " Hint: likely a missing ',' between two values, rows, or sheet objects."
    elif "Expecting value" in message:
        hint = " Hint: likely a trailing comma, an unquoted literal, or a stray separator."
    elif "Expecting property name" in message:
        hint = " Hint: likely a trailing comma before } or a key not wrapped in double quotes."
    elif "Unterminated string" in message:
        hint = ' Hint: a string is missing its closing quote, or contains an unescaped " or backslash.'
    else:
        hint = ""
    return "Invalid JSON workbook spec at char %d: %s. Near: %s.%s" % (pos, message.split(":", 1)[0], snippet, hint)


# ---- summary correction -------------------------------------------------

def norm_label(value):
    return re.sub(r"[^a-z0-9]+", " ", str(value).lower().strip()).strip()


def summary_number(value):
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, (int, float)):
        return value if math.isfinite(value) else 0
    if isinstance(value, str):
        try:
            number = float(value.replace("$", "").replace(",", "").strip())
        except ValueError:
            return 0
        return number if math.isfinite(number) else 0
    return 0


def auto_correct_common_summary(spec):
    """Replaces wrong totals of a Metric/Value summary sheet by the sums of
    the shift data sheet beside it; returns the adjustments made."""
    sheets = spec.get("sheets") if isinstance(spec, dict) else None
    if not isinstance(sheets, list):
        return []
    needed = ("scheduled hours", "actual hours", "overtime hours", "overtime cost", "status")
    summary = data = None
    for sheet in sheets:
        if not isinstance(sheet, dict):
            continue
        if norm_label(sheet.get("name", "")) == "summary":
            summary = sheet
        headers = sheet.get("headers")
        if isinstance(headers, list) and all(k in [norm_label(h) for h in headers] for k in needed):
            data = sheet
    if summary is None or data is None:
        return []
    if not isinstance(summary.get("rows"), list) or not isinstance(data.get("rows"), list):
        return []
    headers = data["headers"]
    normed = [norm_label(h) for h in headers]
    column = {k: normed.index(k) for k in needed}

    def cell(row, key):
        i = column[key]
        if isinstance(row, list):
            return row[i] if i < len(row) else None
        if isinstance(row, dict):
            return row.get(headers[i] if isinstance(headers[i], str) else str(headers[i]))
        return None

    sums = dict.fromkeys(needed[:4], 0)
    statuses = {}
    for row in data["rows"]:
        for key in needed[:4]:
            sums[key] += summary_number(cell(row, key))
        status = norm_label(cell(row, "status") or "")
        if status:
            statuses[status] = statuses.get(status, 0) + 1
    metrics = {"total " + k: round(v, 2) for k, v in sums.items()}

    adjustments = []
    for row in summary["rows"]:
        if not isinstance(row, list) or len(row) < 2:
            continue
        label = norm_label(row[0])
        if label in metrics:
            value = metrics[label]
        else:
            counted = re.fullmatch(r"count of (.+?) shifts?", label)
            if not counted:
                continue
            value = statuses.get(counted.group(1), 0)
        if row[1] != value or isinstance(row[1], bool):
            adjustments.append({"metric": str(row[0]), "old_value": row[1], "new_value": value})
            row[1] = value

    summary_headers = summary.get("headers")
    if (isinstance(summary_headers, list) and len(summary_headers) >= 2
            and [norm_label(h) for h in summary_headers[:2]] == ["metric", "value"]):
        offset = 2 if str(summary.get("title") or "").strip() else 0
        for pos, row in enumerate(summary["rows"]):
            if isinstance(row, list) and row and norm_label(row[0]) == "total overtime cost":
                formats = summary.setdefault("cell_formats", {})
                if isinstance(formats, dict):
                    formats["B%d" % (pos + 2 + offset)] = "currency"
    return adjustments


# ---- reading the description --------------------------------------------

def read_flag(value):
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return value != 0
    if isinstance(value, str):
        # Only the listed words switch formulas on: "never" or "maybe" must
        # not open the injection guard.
        return value.strip().lower() in FLAG_TRUE
    return False


def formula_flag(obj):
    for holder in (obj, obj.get("options"), obj.get("settings")):
        if isinstance(holder, dict):
            for key in FLAG_KEYS:
                if key in holder:
                    return read_flag(holder[key])
    return None


def switch(sheet, key, default):
    """Plain truthiness: false, 0, null and "" are off, anything else on
    (so the text "no" is on)."""
    if key not in sheet:
        return default
    value = sheet[key]
    return not (value is None or value is False or value == "" or (is_number(value) and value == 0))


def format_kind(name):
    if not isinstance(name, str):
        return None
    key = re.sub(r"[^a-z0-9%]+", "_", name.strip().lower()).strip("_")
    if key.endswith("_columns"):
        key = key[:-len("_columns")]
    return KIND_NAMES.get(key)


def first_of(obj, keys):
    for key in keys:
        if key in obj:
            return obj[key]
    return None


def sheet_base_name(raw):
    text = "Sheet" if raw is None else str(raw)
    text = re.sub(r"[\\/*?:\[\]]+", " ", text.strip()).strip()
    return text[:31].strip() or "Sheet"


def unique_sheet_name(base, used):
    name, n = base, 2
    while name.lower() in used:
        suffix = "_%d" % n
        name = base[:31 - len(suffix)] + suffix
        n += 1
    used.add(name.lower())
    return name


def object_row(row, headers):
    normed = {}
    for key, value in row.items():
        normed.setdefault(norm_label(key), value)
    return [row[h] if h in row else normed.get(norm_label(h)) for h in headers]


# ---- cells --------------------------------------------------------------

class Text(str):
    """A cell that must be stored as text whatever it begins with."""


class Formula(str):
    pass


def convert_cell(cell, allow):
    if isinstance(cell, dict):
        for key in FORMULA_KEYS:
            if key in cell:
                text = "" if cell[key] is None else str(cell[key]).strip()
                if not text:
                    return None
                if text.startswith("'="):
                    text = text[1:]
                if not text.startswith("="):
                    text = "=" + text
                return Formula(text) if allow else Text("'" + text)
        for key in VALUE_KEYS:
            if key in cell:
                return convert_cell(cell[key], allow)
        return None
    if cell is None or isinstance(cell, bool):
        return cell
    if isinstance(cell, (int, float)):
        return cell if math.isfinite(cell) else None
    if not isinstance(cell, str):
        return Text(json.dumps(cell, ensure_ascii=False))
    text = cell.strip()
    if allow and text.startswith("'="):
        return Formula(text[1:])
    if allow and cell.startswith("="):
        return Formula(cell)
    if not allow and text[:1] in ("=", "+", "-", "@"):
        return Text("'" + cell)
    if _PLAIN_NUMBER.fullmatch(text):
        return float(text) if "." in text else int(text)
    return Text(cell)


def as_number(value):
    if not isinstance(value, str):
        return value
    text = value.strip()
    if not text or text.startswith("'"):
        return value
    negative = text.startswith("(") and text.endswith(")")
    if negative:
        text = text[1:-1]
    text = text.replace("$", "").replace(",", "").strip()
    try:
        number = int(text) if re.fullmatch(r"[+-]?[0-9]+", text) else float(text)
    except ValueError:
        return value
    if isinstance(number, float) and not math.isfinite(number):
        return value
    return -number if negative else number


def as_integer(value):
    value = as_number(value)
    if isinstance(value, float) and math.isfinite(value):
        return int(value)
    return value


def as_date(value):
    if isinstance(value, str):
        text = value.strip()
        for pattern, form in _DATE_FORMS:
            if pattern.fullmatch(text):
                try:
                    return datetime.datetime.strptime(text, form).date()
                except ValueError:
                    return value
    return value


def as_percent(value):
    if isinstance(value, str):
        text = value.strip().replace(",", "")
        try:
            number = float(text[:-1]) / 100 if text.endswith("%") else float(text)
        except ValueError:
            return value
        return number if math.isfinite(number) else value
    return value


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class SheetWriter:
    """The sheet's cells and the shared styles they are given."""

    def __init__(self, sheet):
        from openpyxl.cell.cell import ERROR_CODES, ILLEGAL_CHARACTERS_RE
        from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
        self.sheet = sheet
        self._errors = frozenset(ERROR_CODES)
        self._illegal = ILLEGAL_CHARACTERS_RE
        side = Side(style="thin", color=BORDER_COLOUR)
        self.border = Border(left=side, right=side, top=side, bottom=side)
        self.wrap = Alignment(wrap_text=True, vertical="top")
        self.header_font = Font(bold=True)
        self.header_fill = PatternFill(fill_type="solid", start_color=HEADER_FILL, end_color=HEADER_FILL)
        self.title_font = Font(bold=True, size=14)
        self.title_fill = PatternFill(fill_type="solid", start_color=TITLE_FILL, end_color=TITLE_FILL)
        self.title_align = Alignment(horizontal="center", vertical="center")

    def put(self, row, column, value):
        cell = self.sheet.cell(row=row, column=column)
        self.set_value(cell, value)
        return cell

    def set_value(self, cell, value):
        if isinstance(value, str) and self._illegal.search(value):
            value = type(value)(self._illegal.sub("", value))
        cell.value = value
        # openpyxl reads any string beginning with "=" as a formula and
        # "#N/A" and its kind as errors; only Formula cells may be either.
        if isinstance(value, str) and not isinstance(value, Formula) and cell.data_type != "s":
            cell.data_type = "s"

    def boxed(self, cell):
        cell.border = self.border
        cell.alignment = self.wrap


def apply_kind(writer, kind, column, first_row, last_row):
    sheet = writer.sheet
    cells = [sheet.cell(row=r, column=column) for r in range(first_row, last_row + 1)]
    divided = 0
    if kind == "percent":
        values = [as_percent(c.value) for c in cells]
        if any(is_number(v) and (v > 1 or v < -1) for v in values):
            for i, v in enumerate(values):
                if is_number(v):
                    values[i] = v / 100
                    divided += 1
    else:
        convert = {"currency": as_number, "number": as_number, "integer": as_integer, "date": as_date}[kind]
        values = [convert(c.value) for c in cells]
    for cell, value in zip(cells, values):
        if value is not cell.value:
            writer.set_value(cell, value)
        cell.number_format = KIND_FORMATS[kind]
    return divided


def resolve_reference(ref, headers):
    if isinstance(ref, bool):
        return None
    if isinstance(ref, float) and ref.is_integer():
        ref = int(ref)
    if isinstance(ref, int):
        return ref if ref >= 1 else None
    if not isinstance(ref, str):
        return None
    text = ref.strip()
    if re.fullmatch(r"[0-9]+", text):
        return int(text) if int(text) >= 1 else None
    for i, header in enumerate(headers):
        if header.strip().lower() == text.lower():
            return i + 1
    if re.fullmatch(r"[A-Za-z]{1,3}", text):
        from openpyxl.utils import column_index_from_string
        return column_index_from_string(text.upper())
    return None


def header_kinds(header):
    lowered = header.lower()
    words = set(re.findall(r"[a-z0-9]+", lowered))
    kinds = []
    if "%" in header or words & {"percent", "percentage"}:
        kinds.append("percent")
    if "date" in words or lowered.endswith(" date"):
        kinds.append("date")
    if words & {"cost", "amount", "price", "budget", "revenue", "expense"}:
        kinds.append("currency")
    if words & {"count", "qty", "quantity", "items"} or header.strip().startswith("#"):
        kinds.append("integer")
    return kinds


def column_references(spec, headers):
    refs = {kind: [] for kind in KINDS}

    def add(kind, ref):
        if kind is None:
            return
        if isinstance(ref, str):
            ref = ref.strip()
            if not ref:
                return
        if ref is None or ref in refs[kind]:
            return
        refs[kind].append(ref)

    for kind in KINDS:
        listed = spec.get(kind + "_columns")
        for ref in (listed if isinstance(listed, list) else [listed]):
            add(kind, ref)
    for key in FORMAT_MAP_KEYS:
        mapping = spec.get(key)
        if isinstance(mapping, dict):
            for ref, name in mapping.items():
                add(format_kind(name), ref)
        elif isinstance(mapping, list):
            for entry in mapping:
                if isinstance(entry, dict):
                    add(format_kind(first_of(entry, FORMAT_NAME_KEYS)), first_of(entry, REF_KEYS))
    columns = spec.get("columns")
    if isinstance(columns, list):
        for entry in columns:
            if isinstance(entry, dict):
                add(format_kind(first_of(entry, FORMAT_NAME_KEYS)), first_of(entry, COLUMN_REF_KEYS))
    for i, header in enumerate(headers):
        for kind in header_kinds(header):
            add(kind, i + 1)
    return refs


def apply_formats(writer, spec, headers, width, first_row, last_row):
    divided = 0
    if last_row < first_row:
        return divided
    refs = column_references(spec, headers)
    for kind in KINDS:
        done = set()
        for ref in refs[kind]:
            column = resolve_reference(ref, headers)
            if column is None or column > width or column in done:
                continue
            done.add(column)
            divided += apply_kind(writer, kind, column, first_row, last_row)
    cell_formats = spec.get("cell_formats")
    if isinstance(cell_formats, dict):
        for address, name in cell_formats.items():
            try:
                kind = format_kind(name)
                if kind is None:
                    continue
                cell = writer.sheet[str(address).strip()]
                value = {"currency": as_number, "number": as_number, "integer": as_integer, "date": as_date,
                         "percent": as_percent}[kind](cell.value)
                if value is not cell.value:
                    writer.set_value(cell, value)
                cell.number_format = KIND_FORMATS[kind]
            except Exception:
                continue
    return divided


def set_widths(sheet, width):
    from openpyxl.utils import get_column_letter
    merged = set()
    for span in sheet.merged_cells.ranges:
        for row in range(span.min_row, span.max_row + 1):
            for column in range(span.min_col, span.max_col + 1):
                merged.add((row, column))
    last = min(250, sheet.max_row)
    for column in range(1, width + 1):
        longest = allowance = 0
        for row in range(1, last + 1):
            cell = sheet._cells.get((row, column))
            if cell is None or (row, column) in merged:
                continue
            if cell.value is not None:
                longest = max(longest, len(str(cell.value)))
            fmt = cell.number_format or ""
            allowance = max(allowance, 4 if "$" in fmt else 3 if "#,##" in fmt else 2 if "%" in fmt else 0)
        sheet.column_dimensions[get_column_letter(column)].width = min(42, max(10, longest + allowance + 2))


def table_name(sheet_name, used):
    base = ("Table_" + re.sub(r"[^A-Za-z0-9_]+", "_", sheet_name))[:200]
    name, n = base, 2
    while name.lower() in used:
        name = "%s_%d" % (base[:195], n)
        n += 1
    used.add(name.lower())
    return name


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


def build_sheet(openpyxl, book, spec, workbook_flag, used_names, used_tables, cell_budget):
    from openpyxl.utils import get_column_letter
    from openpyxl.worksheet.table import Table, TableStyleInfo
    name = unique_sheet_name(sheet_base_name(spec.get("name", "Sheet")), used_names)
    label = '"%s"' % name
    headers = spec.get("headers")
    if headers is None:
        headers = []
    if not isinstance(headers, list):
        raise BuildError(label + ": headers must be a list")
    if len(headers) > MAX_HEADERS:
        raise BuildError("%s: too many columns; max is %d" % (label, MAX_HEADERS))
    headers = [str(h) for h in headers]
    rows = spec.get("rows")
    if rows is None:
        rows = []
    if not isinstance(rows, list):
        raise BuildError("sheet rows must be a list")
    if len(rows) > MAX_ROWS:
        raise BuildError("%s: too many rows; max is %d" % (label, MAX_ROWS))
    table_rows = []
    for row in rows:
        if isinstance(row, list):
            table_rows.append(row)
        elif isinstance(row, dict):
            table_rows.append(object_row(row, headers))
        else:
            raise BuildError("each row must be an array or object")
    width = max([len(headers)] + [len(r) for r in table_rows])
    cell_budget[0] += max(1, len(table_rows) + (1 if headers else 0)) * max(1, width)
    if cell_budget[0] > MAX_CELLS:
        raise BuildError("workbook too large; max total cells is %d" % MAX_CELLS)

    flag = formula_flag(spec)
    allow = workbook_flag if flag is None else flag
    sheet = book.create_sheet(title=name)
    writer = SheetWriter(sheet)
    title = "" if spec.get("title") is None else str(spec.get("title")).strip()
    header_row = 1
    if title:
        cell = writer.put(1, 1, Text(title))
        cell.font, cell.fill, cell.alignment = writer.title_font, writer.title_fill, writer.title_align
        if width > 1:
            sheet.merge_cells(start_row=1, start_column=1, end_row=1, end_column=width)
        sheet.row_dimensions[1].height = 22
        header_row = 3
    for column, header in enumerate(headers, 1):
        cell = writer.put(header_row, column, Text(header))
        cell.font, cell.fill = writer.header_font, writer.header_fill
        writer.boxed(cell)
    first_row = header_row + 1 if headers else header_row
    for offset, row in enumerate(table_rows):
        r = first_row + offset
        for column in range(1, max(len(row), len(headers)) + 1):
            cell = sheet.cell(row=r, column=column)
            if column <= len(row):
                value = convert_cell(row[column - 1], allow)
                if value is not None:
                    writer.set_value(cell, value)
            writer.boxed(cell)
    last_row = first_row + len(table_rows) - 1
    divided = apply_formats(writer, spec, headers, width, first_row, last_row)

    last_column = get_column_letter(max(1, width))
    if headers and switch(spec, "freeze_top_row", True):
        sheet.freeze_panes = sheet.cell(row=header_row + 1, column=1).coordinate
    table_added = False
    if headers and table_rows and switch(spec, "table", False):
        table = Table(displayName=table_name(name, used_tables), ref="A%d:%s%d" % (header_row, last_column, last_row))
        table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium2", showFirstColumn=False,
                                              showLastColumn=False, showRowStripes=True, showColumnStripes=False)
        sheet.add_table(table)
        table_added = True
    elif headers and switch(spec, "auto_filter", True):
        sheet.auto_filter.ref = "A%d:%s%d" % (header_row, last_column, max(header_row, last_row))
    set_widths(sheet, width)
    return {"name": name, "rows_written": len(table_rows), "columns_written": width, "has_title": bool(title),
            "table_added": table_added, "percent_auto_decimal": divided}


def build_workbook(openpyxl, spec, out_dir):
    if not isinstance(spec, dict):
        raise BuildError("top-level spec must be a JSON object")
    sheets = spec.get("sheets")
    if not isinstance(sheets, list) or not sheets:
        raise BuildError("spec.sheets must be a non-empty array")
    if len(sheets) > MAX_SHEETS:
        raise BuildError("too many sheets; max is %d" % MAX_SHEETS)
    if not all(isinstance(s, dict) for s in sheets):
        raise BuildError("each sheet spec must be an object")
    book = openpyxl.Workbook()
    book.remove(book.active)
    workbook_flag = bool(formula_flag(spec))
    used_names, used_tables, budget = set(), set(), [0]
    records = [build_sheet(openpyxl, book, s, workbook_flag, used_names, used_tables, budget) for s in sheets]

    requested = spec.get("filename")
    safe = sanitize_stem("workbook.xlsx" if requested is None else str(requested), "workbook")
    if safe.lower().endswith(".xlsx"):
        safe = safe[:-len(".xlsx")]
    out_dir = prepare_output_dir(out_dir)
    out_path, out_name = unique_xlsx_path(out_dir, safe, "workbook")
    book.save(out_path)
    return out_dir, out_path, out_name, records


def main():
    spec_arg, out_arg = expect_args(
        CREATE_WORKBOOK, 2,
        "xlsx_create_workbook expects exactly two internal arguments: JSON workbook spec and fixed output directory")
    text = read_json_argument(CREATE_WORKBOOK, spec_arg)
    if len(text.encode("utf-8", "surrogatepass")) > SPEC_CAP_BYTES:
        fail(CREATE_WORKBOOK, 3, "JSON spec is larger than the first-phase 256 KB safety cap")
    try:
        spec, note = load_workbook_spec(text)
    except ValueError as exc:
        fail(CREATE_WORKBOOK, 4, format_parse_error(text.strip(), str(exc)))
    adjustments = auto_correct_common_summary(spec)
    openpyxl = import_optional(CREATE_WORKBOOK, ["openpyxl"], "openpyxl", "python3-openpyxl",
                               "The openpyxl Python package is required for xlsx_create_workbook. Install it with: ")
    try:
        out_dir, out_path, out_name, records = build_workbook(openpyxl, spec, out_arg)
    except Exception as exc:
        fail(CREATE_WORKBOOK, 6, "Could not create workbook: " + str(exc))
    succeed(CREATE_WORKBOOK, output_path=out_path, output_filename=out_name, spreadsheets_dir=out_dir,
            json_repaired=note is not None, repair_note=note or "", summary_adjustments=adjustments, sheets=records)


main()

#!/usr/bin/env python3
"""The spreadsheet helpers run as the program writes them (joined behind the
shared steps, from CORVANTIS_HELPER_SCRIPTS_DIR), each as its own process
under this interpreter; every written workbook is read back with openpyxl.

Usage: spreadsheet_helpers_test.py [unittest options]
"""

import datetime
import json
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.environ.get("CORVANTIS_HELPER_SCRIPTS_DIR", "")
MIB = 1024 * 1024

import openpyxl  # noqa: E402  (the tests read every workbook back)

FIXTURES = None


def setUpModule():
    global FIXTURES
    FIXTURES = tempfile.mkdtemp(prefix="cv_sheet_fixtures_")
    subprocess.run([sys.executable, os.path.join(HERE, "make_spreadsheet_fixtures.py"), FIXTURES], check=True)


def tearDownModule():
    shutil.rmtree(FIXTURES, ignore_errors=True)


def fixture(name):
    return os.path.join(FIXTURES, name)


def run_helper(helper, *args, cwd=None, env=None):
    """(exit code, the printed JSON object)."""
    proc = subprocess.run([sys.executable, os.path.join(SCRIPTS, helper + ".py")] + list(args), cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        printed = json.loads(proc.stdout.decode("utf-8"))
    except ValueError:
        raise AssertionError("%s printed no JSON object: %r %r" % (helper, proc.stdout[:500], proc.stderr[-2000:]))
    return proc.returncode, printed


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cv_sheet_")
        self.out = os.path.join(self.dir, "out", "lane")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def written(self):
        return sorted(os.listdir(self.out)) if os.path.isdir(self.out) else []

    def ok(self, helper, *args, **kw):
        code, obj = run_helper(helper, *args, **kw)
        self.assertEqual((code, obj.get("ok"), obj.get("helper")), (0, True, helper), obj)
        return obj

    def failed(self, code, helper, *args, **kw):
        got, obj = run_helper(helper, *args, **kw)
        self.assertEqual((got, obj.get("ok"), obj.get("helper")), (code, False, helper), obj)
        return obj


class CommonSteps(Folder):
    def test_argument_counts_are_exact(self):
        cases = [("csv_inspect", 1, "csv_inspect expects exactly one file path argument"),
                 ("csv_report", 2, "csv_report expects exactly two internal arguments: input path and fixed "
                                   "output directory"),
                 ("csv_to_xlsx", 2, "csv_to_xlsx expects exactly two internal arguments: input path and fixed "
                                    "output directory"),
                 ("xlsx_inspect", 1, "xlsx_inspect expects exactly one file path argument"),
                 ("xlsx_report", 2, "xlsx_report expects exactly two internal arguments: input path and fixed "
                                    "output directory"),
                 ("xlsx_create_workbook", 2, "xlsx_create_workbook expects exactly two internal arguments: JSON "
                                             "workbook spec and fixed output directory")]
        for helper, count, message in cases:
            for args in (["x"] * (count - 1), [fixture("typed.csv")] + [self.out] * count):
                with self.subTest(helper=helper, count=len(args)):
                    self.assertEqual(self.failed(2, helper, *args)["error"], message)
        self.assertEqual(self.written(), [])

    def test_extension_missing_file_and_cap(self):
        big_csv = self.path("big.csv")
        with open(big_csv, "wb") as handle:
            handle.truncate(10 * MIB + 1)
        cap_csv = self.path("cap.csv")
        with open(cap_csv, "wb") as handle:
            handle.write(b"a,b\n" * (10 * MIB // 4))
        big_xlsx = self.path("big.xlsx")
        with open(big_xlsx, "wb") as handle:
            handle.truncate(50 * MIB + 1)
        cases = [
            ("csv_inspect", self.path("notes.txt"), 4, "Only .csv and .tsv files are supported in this first data helper"),
            ("csv_report", self.path("notes.xlsx"), 4, "Only .csv and .tsv files are supported by csv_report"),
            ("csv_to_xlsx", self.path("a.json"), 4, "Only .csv and .tsv files are supported by csv_to_xlsx"),
            ("xlsx_inspect", self.path("data.xlsm"), 4,
             "Only .xlsx files are supported by xlsx_inspect (no .xls, .xlsm with macros, or .xlsb)"),
            ("xlsx_report", self.path("data.xls"), 4,
             "Only .xlsx files are supported by xlsx_report (no .xls, .xlsm with macros, or .xlsb)"),
            ("csv_inspect", self.path("absent.csv"), 5, "File not found"),
            ("xlsx_report", self.path("absent.xlsx"), 5, "File not found"),
            ("csv_report", big_csv, 7, "File is larger than the first-phase 10 MB safety cap"),
            ("xlsx_inspect", big_xlsx, 7, "Workbook is larger than the first-phase 50 MB safety cap"),
        ]
        for helper, path, code, error in cases:
            args = [path] + ([self.out] if helper in ("csv_report", "csv_to_xlsx", "xlsx_report") else [])
            with self.subTest(helper=helper, path=os.path.basename(path)):
                obj = self.failed(code, helper, *args)
                self.assertEqual((obj["error"], obj["path"]), (error, path))
                if code == 7:
                    self.assertEqual(obj["file_size_bytes"], os.path.getsize(path))
        self.assertEqual(self.ok("csv_inspect", cap_csv)["file_size_bytes"], 10 * MIB)
        # An upper-case extension and a path relative to the current folder.
        shutil.copy(fixture("semicolon.csv"), self.path("REPORT.CSV"))
        self.assertEqual(self.ok("csv_inspect", "REPORT.CSV", cwd=self.dir)["path"], self.path("REPORT.CSV"))
        self.assertEqual(self.written(), [])

    def test_without_openpyxl(self):
        # A package folder first on the path whose openpyxl will not import,
        # as for an interpreter that lacks it.
        blocker = os.path.join(self.dir, "blocker", "openpyxl")
        os.makedirs(blocker)
        with open(os.path.join(blocker, "__init__.py"), "w") as handle:
            handle.write("raise ImportError('no openpyxl here')\n")
        env = dict(os.environ, PYTHONPATH=os.path.dirname(blocker))
        self.assertEqual(self.failed(4, "xlsx_inspect", self.path("data.xlsm"), env=env)["error"][:21],
                         "Only .xlsx files are ")
        spec = json.dumps({"sheets": [{"name": "S", "rows": [[1]]}]})
        for helper, args in (("csv_to_xlsx", [fixture("typed.csv"), self.out]),
                             ("xlsx_inspect", [fixture("book.xlsx")]),
                             ("xlsx_report", [fixture("book.xlsx"), self.out]),
                             ("xlsx_create_workbook", [spec, self.out])):
            with self.subTest(helper=helper):
                obj = self.failed(8, helper, *args, env=env)
                self.assertTrue(obj["error"].startswith("The openpyxl Python package is required for %s. Install it "
                                                        "with: " % helper), obj["error"])
                self.assertIn("python3-openpyxl", obj["error"])
                self.assertEqual(obj["details"], ["openpyxl: no openpyxl here"] * 2)
        self.assertEqual(self.written(), [])
        self.assertEqual(self.ok("csv_inspect", fixture("stats.csv"), env=env)["data_row_count"], 10)
        self.assertEqual(self.ok("csv_report", fixture("stats.csv"), self.out, env=env)["data_row_count"], 10)

    def test_output_names_count_up_then_latest(self):
        os.makedirs(self.out)
        for name in ("stats_report.md", "stats_report_2.md"):
            open(os.path.join(self.out, name), "w").close()
        self.assertEqual(self.ok("csv_report", fixture("stats.csv"), self.out)["output_filename"], "stats_report_3.md")
        for n in range(4, 1000):
            open(os.path.join(self.out, "stats_report_%d.md" % n), "w").close()
        for _ in range(2):
            obj = self.ok("csv_report", fixture("stats.csv"), self.out)
            self.assertEqual(obj["output_path"], os.path.join(self.out, "stats_report_latest.md"))
        shutil.copy(fixture("stats.csv"), self.path("%%%.csv"))
        self.assertEqual(self.ok("csv_report", self.path("%%%.csv"), self.out)["output_filename"],
                         "csv_report_report.md")
        shutil.copy(fixture("stats.csv"), self.path("Q3 results.csv"))
        names = [self.ok("csv_to_xlsx", self.path("Q3 results.csv"), self.out)["output_filename"] for _ in range(2)]
        self.assertEqual(names, ["Q3_results.xlsx", "Q3_results_2.xlsx"])


class CsvInspect(Folder):
    def test_title_lines_above_the_header(self):
        obj = self.ok("csv_inspect", fixture("titled.csv"))
        self.assertEqual(obj["header_row_index"], 2)
        self.assertEqual(obj["preamble_rows"], [["Quarterly export"], ["Generated 2024-05-01 by the ledger"]])
        self.assertEqual(obj["columns"], ["id", "name", "note", "amount"])
        self.assertEqual(obj["column_types_from_sample"], ["number", "text", "text", "number"])
        self.assertEqual((obj["rows_scanned"], obj["data_row_count"]), (11, 8))
        self.assertEqual(obj["sample_rows"][1], ["2", "item 2", "first line\nsecond line", "20.25"])
        self.assertIn("File has 2 metadata row(s) ABOVE the real header. Row index 2 (0-based) is the header. "
                      "Do not treat row 0 as the header.", obj["warnings"])
        self.assertEqual(obj["parse_hints"], ["pandas: pd.read_csv(path, skiprows=2)"])
        self.assertTrue(obj["sample_note"].startswith("sample_rows shows only the first 5 of 8 data rows."))
        self.assertEqual(list(obj)[:3] + list(obj)[-4:], ["ok", "helper", "path", "sample_rows", "sample_note",
                                                          "parse_hints", "warnings"])

    def test_delimiters_and_encodings(self):
        cases = [("semicolon.csv", ";", "sniffed", "utf-8-sig", False),
                 ("single.csv", ",", "default-csv", "utf-8-sig", True),
                 ("bom.tsv", "\t", "sniffed", "utf-8-sig", False),
                 ("accents.csv", ",", "sniffed", "cp1252", False)]
        sniff = "Could not confidently sniff delimiter; used extension/default delimiter."
        for name, delimiter, dialect, encoding, warned in cases:
            with self.subTest(name=name):
                obj = self.ok("csv_inspect", fixture(name))
                self.assertEqual((obj["delimiter"], obj["dialect"], obj["encoding"]), (delimiter, dialect, encoding))
                self.assertEqual(sniff in obj["warnings"], warned)
        with open(fixture("bom.tsv"), "rb") as handle:
            self.assertTrue(handle.read().startswith(b"\xef\xbb\xbf"))
        accents = self.ok("csv_inspect", fixture("accents.csv"))
        self.assertEqual(accents["sample_rows"][0], ["Zoë", "Besançon"])

    def test_header_with_a_line_break_and_the_row_limit(self):
        with open(self.path("nl.csv"), "w", newline="") as handle:
            handle.write('"first\nname",age\nann,3\n')
        obj = self.ok("csv_inspect", self.path("nl.csv"))
        self.assertIn("normalize headers: df.columns = [' '.join(str(c).split()) for c in df.columns]",
                      obj["parse_hints"])
        self.assertTrue(any(w.startswith("Some header names contain embedded newlines") for w in obj["warnings"]))
        for rows, exact in ((99999, True), (100000, False)):
            with open(self.path("many.csv"), "w") as handle:
                handle.write("n\n" + "1\n" * (rows - 1))
            obj = self.ok("csv_inspect", self.path("many.csv"))
            self.assertEqual((obj["rows_scanned"], obj["row_count_exact"]), (rows, exact))
            self.assertEqual("Stopped counting at 100000 rows." in obj["warnings"], not exact)


class CsvReport(Folder):
    def report(self, name):
        obj = self.ok("csv_report", fixture(name), self.out)
        with open(obj["output_path"], encoding="utf-8") as handle:
            return obj, handle.read()

    def test_statistics_and_table_cells(self):
        obj, text = self.report("stats.csv")
        self.assertEqual([c["column"] for c in obj["numeric_columns"]], ["a"])
        self.assertEqual(obj["numeric_columns"][0], {"column": "a", "count": 9, "sum": 45.0, "min": 1.0, "max": 9.0,
                                                     "average": 5.0})
        self.assertIn("| " + "x" * 77 + "... |", text)
        self.assertNotIn("x" * 78, text)
        self.assertIn("left\\|right", text)
        self.assertIn("| 1 | a | 10 | 0 |\n| 2 | b | 10 | 0 |\n| 3 | c | 2 | 8 |", text)
        self.assertTrue(text.startswith("# CSV Report: stats.csv\n\nGenerated by Corvantis controlled Python "
                                        "backend (`csv_report`).\n\n## Summary\n\n| Metric | Value |\n| --- | --- |\n"))
        self.assertTrue(text.endswith("## Warnings\n\n- None\n"))
        self.assertEqual(obj["output_path"], os.path.join(self.out, "stats_report.md"))
        self.assertEqual(obj["documents_dir"], self.out)

    def test_summary_paths_keep_their_file_names(self):
        # A conversation's folders nest deep: the cells name the files relative
        # to the working folder, and a path from outside it is shortened in the
        # middle, never at its end.
        deep = os.path.join(self.dir, "Conversations", "a conversation with a rather long title " * 2, "Workspace")
        os.makedirs(deep)
        shutil.copy(fixture("stats.csv"), os.path.join(deep, "data.csv"))
        out = os.path.join(deep, "Documents")
        obj = self.ok("csv_report", "data.csv", out, cwd=deep)
        with open(obj["output_path"], encoding="utf-8") as handle:
            text = handle.read()
        self.assertIn("| Input file | data.csv |", text)
        self.assertIn("| Output report | Documents/data_report.md |", text)
        outside = tempfile.mkdtemp(prefix="cv_sheet_elsewhere_")
        self.addCleanup(shutil.rmtree, outside, True)
        obj = self.ok("csv_report", os.path.join(deep, "data.csv"), os.path.join(outside, "Documents"), cwd=outside)
        with open(obj["output_path"], encoding="utf-8") as handle:
            row = [line for line in handle.read().splitlines() if line.startswith("| Input file |")][0]
        cell = row[len("| Input file | "):-len(" |")]
        self.assertLessEqual(len(cell), 80)
        self.assertTrue(cell.endswith("/Workspace/data.csv"), cell)
        self.assertTrue(cell.startswith(self.dir[:10]), cell)
        self.assertIn("...", cell)

    def test_first_line_is_the_header_and_quoted_line_breaks_stay_in_their_record(self):
        obj, text = self.report("titled.csv")
        self.assertEqual(obj["columns"], ["Quarterly export", "column_2", "column_3", "column_4"])
        self.assertIn("Some sampled rows have inconsistent column counts.", obj["warnings"])
        for name in ("titled.csv", "multiline.csv"):
            with self.subTest(name=name):
                inspected = self.ok("csv_inspect", fixture(name))
                reported, text = self.report(name)
                self.assertEqual(reported["rows_scanned"], inspected["rows_scanned"])
                if inspected["header_row_index"] == 0:
                    self.assertEqual(reported["data_row_count"], inspected["data_row_count"])
        reported, text = self.report("multiline.csv")
        self.assertEqual(reported["warnings"], [])
        self.assertEqual(reported["numeric_columns"][1]["sum"], 63.0)
        self.assertIn("| 1 | line one  line two | 3 |", text)

    def test_which_columns_count_as_numbers(self):
        # Ten rows a column; a fifth of words still leaves a column numeric.
        # Signs after an exponent open "signed" and never make it a word.
        columns = {
            "signed": ["1e-5", "+3.5e+2", "4E-1", "-2", "-.5", "6", "7.", "1_000", "9", "n/a"],
            "grouped": ["1,000", "-2,500.5", "3", "4", "5", "6", "7", "8", "9", "10"],
            "dates": ["2024-01-0%d" % d for d in range(1, 10)] + ["2024-01-10"],
            "mostly": ["2024-01-01", "n/a", "3", "4", "5", "6", "7", "8", "9", "10"],
            "wordy": ["2024-01-01", "n/a", "x", "4", "5", "6", "7", "8", "9", "10"],
            "poison": ["nan", "inf", "-inf", "4", "5", "6", "7", "8", "9", "10"],
            "huge": ["1e999", "2", "3", "4", "5", "6", "7", "8", "9", "10"],
            # Trimmed before its ',' goes, a cell can still end in a space,
            # which float() takes; a NUL inside a cell is one cell.
            "spaced": ["1,000", "5 ,", ", 5", "4", "5", "6", "7", "8", "9", "n/a"],
            "nul": ["w\x00w", "n/a", "3", "4", "5", "6", "7", "8", "9", "10"],
        }
        path = self.path("kinds.csv")
        with open(path, "w", encoding="utf-8", newline="") as handle:
            writer = csv.writer(handle)
            writer.writerow(list(columns))
            writer.writerows(zip(*columns.values()))
        obj = self.ok("csv_report", path, self.out)
        got = {c["column"]: (c["count"], c["sum"]) for c in obj["numeric_columns"]}
        self.assertEqual(got, {"signed": (9, round(1e-5 + 350 + 0.4 - 2 - 0.5 + 6 + 7 + 1000 + 9, 6)),
                               "grouped": (10, 1000 - 2500.5 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10),
                               "mostly": (8, 52.0), "huge": (9, 54.0), "spaced": (9, 1049.0), "nul": (8, 52.0)})


class CsvToXlsx(Folder):
    def test_cell_types_header_and_layout(self):
        obj = self.ok("csv_to_xlsx", fixture("typed.csv"), self.out)
        self.assertEqual((obj["rows_written"], obj["column_count_max"], obj["row_count_exact"]), (3, 9, True))
        sheet = openpyxl.load_workbook(obj["output_path"])["Data"]
        got = [[(c.value, c.data_type) for c in row] for row in sheet.iter_rows(min_row=2)]
        self.assertEqual(got[0], [("007", "s"), ("010", "s"), (1234, "n"), (3.5, "n"), (1000.0, "n"), ("-", "s"),
                                  ("=1+1", "s"), ("two\nlines", "s"), ("#N/A", "s")])
        self.assertEqual(got[1], [(12, "n"), (-4, "n"), (-1000, "n"), (0.5, "n"), (0.02, "n"), (7, "n"),
                                  ("@SUM(A1)", "s"), ("padded", "s"), ("text", "s")])
        self.assertTrue(all(c.font.b for c in sheet[1]))
        self.assertFalse(sheet["A2"].font.b)
        self.assertEqual((sheet.freeze_panes, sheet.auto_filter.ref), ("A2", "A1:I3"))
        widths = {k: v.width for k, v in sheet.column_dimensions.items()}
        self.assertEqual((widths["A"], widths["H"]), (10, 12))

    def test_quoted_line_breaks_and_too_many_columns(self):
        inspected = self.ok("csv_inspect", fixture("multiline.csv"))
        obj = self.ok("csv_to_xlsx", fixture("multiline.csv"), self.out)
        self.assertEqual(obj["rows_written"] - 1, inspected["data_row_count"])
        sheet = openpyxl.load_workbook(obj["output_path"])["Data"]
        self.assertEqual([sheet.cell(row=r, column=3).value for r in range(2, 8)], [3, 6, 9, 12, 15, 18])
        self.assertEqual(sheet["B2"].value, "line one\r\nline two")
        wide = self.failed(9, "csv_to_xlsx", fixture("wide.csv"), self.out)
        self.assertEqual((wide["error"], wide["columns"], wide["excel_max_columns"]),
                         ("CSV has more columns than Excel supports", 16385, 16384))
        self.assertEqual(self.written(), ["multiline.xlsx"])


class XlsxReaders(Folder):
    @classmethod
    def setUpClass(cls):
        subprocess.run([sys.executable, os.path.join(HERE, "make_spreadsheet_fixtures.py"), FIXTURES, "--calc"],
                       check=True)

    def sheets(self, obj):
        return {s["name"]: s for s in obj["sheets"]}

    def test_inspect_sheets(self):
        obj = self.ok("xlsx_inspect", fixture("book.xlsx"))
        sheets = self.sheets(obj)
        self.assertEqual(obj["sheet_count"], 6)
        self.assertEqual(sheets["Orders"]["sample_rows"], [["pen", 3, 1.5, ""], ["ink", 2, 4, ""]])
        self.assertEqual(sheets["Dates"]["sample_rows"], [["2024-05-01 00:00:00", "launch"]])
        wide = sheets["Wide"]
        self.assertEqual((len(wide["columns"]), wide["column_count_sample"], len(wide["sample_rows"][0])),
                         (200, 250, 200))
        self.assertIn('Sheet "Wide": column count exceeds 200; truncated.', obj["warnings"])
        self.assertEqual((sheets["Empty"]["rows_scanned"], sheets["Empty"]["columns"]), (0, []))

    def test_report_sheets(self):
        obj = self.ok("xlsx_report", fixture("book.xlsx"), self.out)
        sheets = self.sheets(obj)
        self.assertEqual(sheets["Wide"]["column_count"], 200)
        self.assertIn('Sheet "Wide": column count exceeds 200; truncated for the report.', obj["warnings"])
        self.assertEqual(sheets["NoHeader"]["columns"], ["column_1", "column_2"])
        self.assertEqual([c["column"] for c in sheets["Flags"]["numeric_columns"]], ["score"])
        self.assertEqual([c["column"] for c in sheets["Orders"]["numeric_columns"]], ["qty", "price"])
        with open(obj["output_path"], encoding="utf-8") as handle:
            text = handle.read()
        empty = text[text.index("## Sheet: Empty"):]
        self.assertIn("### Sample Rows\n\n_No data rows found._\n", empty[:empty.index("## Sheet: NoHeader")])
        self.assertIn("| pen | 3 | 1.5 |  |", text)
        self.assertTrue(text.endswith("\n## Warnings\n\n- " + "\n- ".join(obj["warnings"]) + "\n"))

    def test_cached_formula_values_of_a_calc_saved_workbook(self):
        path = fixture("calc.xlsx")
        if not os.path.exists(path):
            self.skipTest("LibreOffice (soffice) is not installed")
        values = list(openpyxl.load_workbook(path, data_only=True)["Calc"].values)
        self.assertEqual([row[2] for row in values], ["sum", 11, 22, 33, 66])  # the cache is there
        inspected = self.ok("xlsx_inspect", path)
        self.assertEqual([r[2] for r in inspected["sheets"][0]["sample_rows"]], [11, 22, 33, 66])
        reported = self.ok("xlsx_report", path, self.out)
        summary = {c["column"]: c for c in reported["sheets"][0]["numeric_columns"]}
        self.assertEqual((summary["sum"]["count"], summary["sum"]["sum"]), (4, 132.0))


def spec_text(*sheets, **top):
    top["sheets"] = list(sheets)
    return json.dumps(top)


class CreateWorkbook(Folder):
    def create(self, spec, **kw):
        obj = self.ok("xlsx_create_workbook", spec if isinstance(spec, str) else json.dumps(spec), self.out, **kw)
        return obj, openpyxl.load_workbook(obj["output_path"])

    def refused(self, code, spec):
        obj = self.failed(code, "xlsx_create_workbook", spec, self.out)
        self.assertEqual(self.written(), [])
        return obj["error"]

    def test_sheet_names_limits_and_cell_budget(self):
        obj, book = self.create(spec_text({"name": "Data"}, {"name": "Data"}, {"name": "data"}, {"name": "N" * 40},
                                          {"name": "/:/"}, {"name": " a[b]*c?d "}))
        self.assertEqual(book.sheetnames, ["Data", "Data_2", "data_3", "N" * 31, "Sheet", "a b c d"])
        self.assertEqual([s["name"] for s in obj["sheets"]], book.sheetnames)
        shutil.rmtree(self.out)
        few_rows = [[]] * 9999 + [[0] * 25]
        cases = [(spec_text(*[{"name": "S%d" % i} for i in range(21)]), "too many sheets; max is 20"),
                 (spec_text({"name": "Wide", "headers": ["h"] * 201}), '"Wide": too many columns; max is 200'),
                 (spec_text({"name": "Long", "rows": [[]] * 10001}), '"Long": too many rows; max is 10000'),
                 (spec_text({"name": "Big", "headers": ["h%d" % i for i in range(25)], "rows": few_rows}),
                  "workbook too large; max total cells is 250000"),
                 ("[1]", "top-level spec must be a JSON object"),
                 (spec_text(), "spec.sheets must be a non-empty array"),
                 (spec_text({"name": "R", "rows": {"a": 1}}), "sheet rows must be a list"),
                 (spec_text({"name": "R", "rows": [1]}), "each row must be an array or object"),
                 (spec_text({"name": "H", "headers": "a,b"}), '"H": headers must be a list')]
        for spec, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.refused(6, spec), "Could not create workbook: " + message)
        obj, book = self.create(spec_text({"name": "Big", "rows": few_rows}))
        self.assertEqual((obj["sheets"][0]["rows_written"], obj["sheets"][0]["columns_written"]), (10000, 25))

    def test_formula_flags_and_text_that_looks_like_a_formula(self):
        rows = [["=SUM(A2:A5)", {"formula": "SUM(B2:B9)"}, "'=1+2", "-5", "+1", "@x", "00123", "A-100", "95.5",
                 "2026-05-10", None, True, 7]]
        sheet = {"name": "F", "title": "=HYPERLINK(\"x\")", "headers": ["=cmd", "b"], "rows": rows}
        plain = ["'=SUM(A2:A5)", "'=SUM(B2:B9)", "'=1+2", "'-5", "'+1", "'@x", "00123", "A-100", 95.5, "2026-05-10",
                 None, True, 7]
        live = ["=SUM(A2:A5)", "=SUM(B2:B9)", "=1+2", -5, "+1", "@x", "00123", "A-100", 95.5, "2026-05-10", None,
                True, 7]
        cases = [({}, plain), ({"allow_formulas": "yes"}, live), ({"formulas_enabled": 1}, live),
                 ({"options": {"enable_formulas": "ON"}}, live), ({"settings": {"formulas": "allow"}}, live),
                 ({"allow_formulas": "never"}, plain), ({"allow_formulas": "maybe"}, plain),
                 ({"allow_formulas": "no"}, plain), ({"allow_formulas": None}, plain),
                 ({"allow_formulas": "yes", "sheet": {"options": {"formulas": False}}}, plain),
                 ({"allow_formulas": False, "sheet": {"allow_formula": "true"}}, live)]
        for top, expected in cases:
            with self.subTest(top=top):
                top = dict(top)
                one = dict(sheet, **top.pop("sheet", {}))
                obj, book = self.create(spec_text(one, **top))
                ws = book["F"]
                self.assertEqual([c.value for c in ws[4]], expected)
                kinds = ["f" if isinstance(v, str) and v.startswith("=") else None for v in expected]
                self.assertEqual(["f" if c.data_type == "f" else None for c in ws[4]], kinds)
                self.assertEqual([(c.value, c.data_type) for c in (ws["A1"], ws["A3"])],
                                 [('=HYPERLINK("x")', "s"), ("=cmd", "s")])

    def test_formats_from_keys_and_headers(self):
        headers = ["Item", "Completion %", "Total", "Total Cost", "Start Date", "Qty", "# seats", "Mixed"]
        rows = [["a", 92, "10", "$1,200", "2024-05-01", "3.7", "4", "0.92"],
                ["b", 85, "20", "(15.50)", "5/2/2024", "2", "5", "85%"],
                ["c", 100, "30", "n/a", "6/3/24", "x", "6", None]]
        obj, book = self.create(spec_text({"name": "Plan", "headers": headers, "rows": rows,
                                           "column_formats": {"Mixed": "percentage", "C": "whole number"}}))
        ws = book["Plan"]
        column = lambda letter: [(ws["%s%d" % (letter, r)].value, ws["%s%d" % (letter, r)].number_format)
                                 for r in range(2, 5)]
        self.assertEqual(column("B"), [(0.92, "0.00%"), (0.85, "0.00%"), (1, "0.00%")])
        self.assertEqual(obj["sheets"][0]["percent_auto_decimal"], 3)
        self.assertEqual(column("H"), [(0.92, "0.00%"), (0.85, "0.00%"), (None, "0.00%")])
        self.assertEqual(column("C"), [(10, "0"), (20, "0"), (30, "0")])
        self.assertEqual(column("D"), [(1200, "$#,##0.00"), (-15.5, "$#,##0.00"), ("n/a", "$#,##0.00")])
        self.assertEqual([v for v, _ in column("E")], [datetime.datetime(2024, 5, 1), datetime.datetime(2024, 5, 2),
                                                       datetime.datetime(2024, 6, 3)])
        self.assertEqual(column("E")[0][1], "yyyy-mm-dd")
        self.assertEqual(column("F"), [(3, "0"), (2, "0"), ("x", "0")])
        self.assertEqual(column("G")[0], (4, "0"))
        self.assertEqual(ws["A2"].number_format, "General")
        widths = {k: v.width for k, v in ws.column_dimensions.items()}
        self.assertEqual((widths["A"], widths["B"], widths["D"]), (10, 16, 16))

    def test_object_rows_cell_formats_styles_and_table(self):
        spec = {"name": "Shifts", "title": "Week 1", "table": True,
                "headers": ["Name", "Overtime Hours", "Rate"],
                "rows": [{"name": "Ann", "overtime_hours": 2, "RATE": "x", "other": 9},
                         {"Name": "Bob", "Overtime Hours": {"value": 3}}, ["Cy", {"text": "4"}, "5", "extra"]],
                "cell_formats": {"C6": "money", "ZZZZ9": "currency", "B2:B3": "number"}}
        obj, book = self.create(spec_text(spec, spec, {"name": "Empty table", "headers": ["a"], "table": "no"},
                                          {"name": "Off", "headers": ["a"], "rows": [[1]], "auto_filter": 0,
                                           "freeze_top_row": ""}))
        ws = book["Shifts"]
        self.assertEqual([[c.value for c in row] for row in ws.iter_rows(min_row=4)],
                         [["Ann", 2, "x", None], ["Bob", 3, None, None], ["Cy", 4, 5, "extra"]])
        self.assertEqual(ws["C6"].number_format, "$#,##0.00")
        self.assertEqual(str(ws.merged_cells.ranges[0]), "A1:D1")
        title = ws["A1"]
        self.assertEqual((title.font.b, title.font.sz, title.fill.fgColor.rgb, title.alignment.horizontal,
                          title.alignment.vertical, ws.row_dimensions[1].height), (True, 14, "00BDD7EE", "center",
                                                                                  "center", 22))
        header = ws["B3"]
        self.assertEqual((header.font.b, header.fill.fill_type, header.fill.fgColor.rgb), (True, "solid", "00D9EAF7"))
        for cell in (header, ws["C5"], ws["D6"]):
            self.assertEqual([getattr(cell.border, s).color.rgb for s in ("left", "right", "top", "bottom")],
                             ["00D9D9D9"] * 4)
            self.assertEqual((cell.alignment.wrap_text, cell.alignment.vertical), (True, "top"))
        self.assertEqual(ws.freeze_panes, "A4")
        self.assertEqual([(t.displayName, t.ref, t.tableStyleInfo.name, t.tableStyleInfo.showRowStripes,
                           t.tableStyleInfo.showColumnStripes) for t in ws.tables.values()],
                         [("Table_Shifts", "A3:D6", "TableStyleMedium2", True, False)])
        self.assertIsNone(ws.auto_filter.ref)
        self.assertEqual([t.displayName for t in book["Shifts_2"].tables.values()], ["Table_Shifts_2"])
        empty = book["Empty table"]
        self.assertEqual((dict(empty.tables), empty.auto_filter.ref), ({}, "A1:A1"))
        self.assertEqual((book["Off"].auto_filter.ref, book["Off"].freeze_panes), (None, None))
        self.assertEqual([(s["has_title"], s["table_added"]) for s in obj["sheets"]],
                         [(True, True), (True, True), (False, False), (False, False)])

    def test_repairs_and_parse_errors(self):
        good = {"name": "A", "headers": ["f"], "rows": [["x"], ["y"]]}
        text = json.dumps(good)
        cases = [('{"sheets": [%s %s]}' % (text, text), "inserted a missing comma between } and {"),
                 ('{"sheets": [{"name": "A", "rows": [["x"], ["y"],]}]}', "removed a trailing comma before a closing "
                                                                         "bracket"),
                 ('{"sheets": [{"name": "A", "rows": [["x\\h\\)"], ["\\n\\""]]}]}',
                  "removed invalid backslash escapes inside JSON strings"),
                 ('{"sheets": [{"name": "A", "rows": [["x"]], ["y"]]}]}',
                  "removed a spurious ']' between two sibling elements"),
                 ('{"sheets": [{"name": "A", "rows": [["x"]}, {"name": "B", "rows": []}]}',
                  "added a missing rows-array close bracket before the next sheet object"),
                 ('{"sheets": [{"name": "A", "rows": [["x"]}]}', "added a missing final rows-array close bracket")]
        for spec, note in cases:
            with self.subTest(note=note):
                obj, book = self.create(spec)
                self.assertEqual((obj["json_repaired"], obj["repair_note"]), (True, note))
                if "backslash" in note:
                    self.assertEqual((book["A"]["A1"].value, book["A"]["A2"].value), ("xh)", '\n"'))
        obj, _ = self.create(text.join(['{"sheets": [', ']}']))
        self.assertEqual((obj["json_repaired"], obj["repair_note"]), (False, ""))
        shutil.rmtree(self.out)
        both = '{"sheets": [%s %s,]}' % (text, text)
        error = self.refused(4, both)
        pos = both.index(text, 13)
        self.assertEqual(error, "Invalid JSON workbook spec at char %d: Expecting ',' delimiter. Near: ...%s.... "
                                "Hint: likely a missing ',' between two values, rows, or sheet objects."
                         % (pos, both[pos - 30:pos + 30]))
        self.assertTrue(self.refused(4, "   ").endswith(" (no input received)."))
        self.assertIn("Hint: likely a trailing comma before } or a key not wrapped in double quotes.",
                      self.refused(4, "{'sheets': []}"))
        self.assertIn("Hint: a string is missing its closing quote", self.refused(4, '{"sheets": "abc'))

    def test_summary_totals_are_corrected_from_the_data(self):
        data = {"name": "Shifts", "headers": ["Employee", "Scheduled Hours", "Actual Hours", "Overtime Hours",
                                              "Overtime Cost", "Status"],
                "rows": [["Ann", 40, 44, 4, "$1,000.25", "Late"], ["Bob", 40, 40, 0, 0, "On time"],
                         {"Employee": "Cy", "Scheduled Hours": 38, "Actual Hours": 41.5, "Overtime Hours": 3.5,
                          "Overtime Cost": 234.25, "Status": "late"}]}
        summary = {"name": "Summary", "title": "Totals", "headers": ["Metric", "Value"],
                   "rows": [["Total Overtime Cost", 1000], ["Total overtime hours", 7.5], ["Count of late shifts", 1],
                            ["Count of absent shift", 2], ["Other", 5]]}
        obj, book = self.create(spec_text(data, summary))
        self.assertEqual(obj["summary_adjustments"], [
            {"metric": "Total Overtime Cost", "old_value": 1000, "new_value": 1234.5},
            {"metric": "Count of late shifts", "old_value": 1, "new_value": 2},
            {"metric": "Count of absent shift", "old_value": 2, "new_value": 0}])
        ws = book["Summary"]
        self.assertEqual([ws.cell(row=r, column=2).value for r in range(4, 9)], [1234.5, 7.5, 2, 0, 5])
        self.assertEqual((ws["B4"].number_format, ws["B5"].number_format), ("$#,##0.00", "General"))
        data["headers"][5] = "State"
        obj, book = self.create(spec_text(data, summary))
        self.assertEqual(obj["summary_adjustments"], [])
        self.assertEqual(book["Summary"]["B4"].value, 1000)

    def test_argument_file_and_caps(self):
        spec = spec_text({"name": "Filed", "rows": [["x" * 100]] * 200}, filename="Q3 results")
        with open(self.path("spec.json"), "w", encoding="utf-8") as handle:
            handle.write(spec)
        obj, book = self.create("@" + self.path("spec.json"))
        self.assertEqual((obj["output_filename"], obj["spreadsheets_dir"]), ("Q3_results.xlsx", self.out))
        self.assertEqual(book["Filed"].max_row, 200)
        self.assertEqual(self.create("@" + self.path("spec.json"))[0]["output_filename"], "Q3_results_2.xlsx")
        shutil.rmtree(self.out)
        self.assertEqual(run_helper("xlsx_create_workbook", "@" + self.path("absent.json"), self.out)[0], 3)
        # At the cap and one byte over it, through argument files (one
        # command-line argument may not be that long).
        # Counted in UTF-8 bytes: each e-acute below takes two.
        head, tail = '{"sheets": [{"name": "P"}], "pad": "', '"}'
        room = 262144 - len(head) - len(tail)
        padded = head + "\u00e9" * (room // 2) + "p" * (room % 2) + tail
        self.assertEqual(len(padded.encode()), 262144)
        for name, text in (("cap.json", padded), ("over.json", padded + " ")):
            with open(self.path(name), "w", encoding="utf-8") as handle:
                handle.write(text)
        self.assertEqual(run_helper("xlsx_create_workbook", "@" + self.path("cap.json"), self.out)[0], 0)
        shutil.rmtree(self.out)
        self.assertEqual(self.refused(3, "@" + self.path("over.json")),
                         "JSON spec is larger than the first-phase 256 KB safety cap")


if __name__ == "__main__":
    unittest.main()

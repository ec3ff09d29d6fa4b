#!/usr/bin/env python3
"""Writes the small CSV and XLSX inputs of the spreadsheet helper tests into
the folder given as the first argument; with "--calc" only the workbook
saved by Calc.

CSV files come from the csv writer (quoted multi-line cells, title lines,
";" and tab), iconv makes the Windows-1252 one; workbooks come from
openpyxl, and one whose formulas carry cached values is saved by
LibreOffice's headless Calc (skipped when soffice is missing; the tests
check the values are really there).
"""

import csv
import datetime
import os
import shutil
import subprocess
import sys


def write_csv(path, rows, delimiter=",", encoding="utf-8"):
    with open(path, "w", newline="", encoding=encoding) as handle:
        csv.writer(handle, delimiter=delimiter).writerows(rows)


def csv_files(out):
    # Two export title lines above the real header, and quoted cells
    # holding line breaks further down.
    titled = [["Quarterly export"], ["Generated 2024-05-01 by the ledger"],
              ["id", "name", "note", "amount"]]
    for i in range(1, 9):
        note = "first line\nsecond line" if i in (2, 5) else "plain"
        titled.append([str(i), "item %d" % i, note, "%d.25" % (i * 10)])
    write_csv(os.path.join(out, "titled.csv"), titled)

    multiline = [["id", "comment", "score"]]
    for i in range(1, 7):
        multiline.append([str(i), "line one\r\nline two" if i % 2 else "short", str(i * 3)])
    write_csv(os.path.join(out, "multiline.csv"), multiline)

    # Cells that test the typing of csv_to_xlsx, one kind per column.
    write_csv(os.path.join(out, "typed.csv"), [
        ["code", "other", "grouped", "decimal", "exp", "minus", "formula", "note", "error"],
        ["007", "010", "1,234", "3.50", "1e3", "-", "=1+1", "two\nlines", "#N/A"],
        ["12", "-4", "-1,000", ".5", "2E-2", "+7", "@SUM(A1)", "  padded  ", "text"],
    ])

    # Column a: 9 numbers and one word (summarised); b: 7 numbers and
    # three words (not); c: a long cell and a pipe.
    stats = [["a", "b", "c"]]
    for i in range(10):
        a = "n/a" if i == 9 else str(i + 1)
        b = "word" if i >= 7 else str(i)
        c = "x" * 100 if i == 0 else ("left|right" if i == 1 else "")
        stats.append([a, b, c])
    write_csv(os.path.join(out, "stats.csv"), stats)

    write_csv(os.path.join(out, "semicolon.csv"),
              [["city", "population", "area"], ["Lyon", "522000", "47.87"], ["Nice", "342000", "71.92"]],
              delimiter=";")
    write_csv(os.path.join(out, "bom.tsv"), [["name", "value"], ["alpha", "1"], ["beta", "2"]], delimiter="\t",
              encoding="utf-8-sig")
    with open(os.path.join(out, "single.csv"), "w", encoding="utf-8") as handle:
        handle.write("name\nalpha\nbeta\ngamma\n")

    # Windows-1252 through iconv from a UTF-8 original.
    utf8 = os.path.join(out, "accents_utf8.csv")
    write_csv(utf8, [["nom", "ville"], ["Zoë", "Besançon"], ["Renée", "Orléans"]])
    subprocess.run(["iconv", "-f", "UTF-8", "-t", "WINDOWS-1252", "-o", os.path.join(out, "accents.csv"), utf8],
                   check=True)

    write_csv(os.path.join(out, "wide.csv"), [["c%d" % i for i in range(16385)]])


def workbooks(out):
    import openpyxl

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Orders"
    sheet.append(["item", "qty", "price", "total"])
    sheet.append(["pen", 3, 1.5, "=B2*C2"])  # never calculated: no cached value
    sheet.append(["ink", 2, 4, "=B3*C3"])
    dates = book.create_sheet("Dates")
    dates.append(["when", "label"])
    dates.append([datetime.datetime(2024, 5, 1), "launch"])
    wide = book.create_sheet("Wide")
    wide.append(["h%d" % i for i in range(1, 251)])
    wide.append(list(range(1, 251)))
    book.create_sheet("Empty")
    headless = book.create_sheet("NoHeader")
    headless.cell(row=2, column=1, value="a")
    headless.cell(row=2, column=2, value=1)
    flags = book.create_sheet("Flags")
    flags.append(["done", "score"])
    for i in range(4):
        flags.append([i % 2 == 0, i])
    book.save(os.path.join(out, "book.xlsx"))


def calc_workbook(out):
    import openpyxl

    calc = openpyxl.Workbook()
    sheet = calc.active
    sheet.title = "Calc"
    sheet.append(["a", "b", "sum"])
    for i in range(1, 4):
        sheet.append([i, i * 10, "=A%d+B%d" % (i + 1, i + 1)])
    sheet.append(["total", None, "=SUM(C2:C4)"])
    source = os.path.join(out, "calc_source")
    os.makedirs(source, exist_ok=True)
    calc.save(os.path.join(source, "calc.xlsx"))

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice:
        # One run with a profile folder of its own, so no user profile or
        # other instance is touched; Calc calculates and caches on save.
        profile = os.path.join(out, "lo_profile")
        subprocess.run([soffice, "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                        "--convert-to", "xlsx", "--outdir", out, os.path.join(source, "calc.xlsx")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if sys.argv[2:] == ["--calc"]:
        calc_workbook(out)
    else:
        csv_files(out)
        workbooks(out)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""pdf_extract_text, pdf_inspect_form and pdf_fill_form as real programs."""

import hashlib
import json
import os
import re
import shutil
import subprocess

from document_helper_harness import HelperTestCase, main


def markdown_pages(markdown):
    """{page number: page text} of the "## Text" section."""
    text = markdown.split("\n## Text\n", 1)[1].split("\n## Warnings\n", 1)[0]
    parts = re.split(r"^--- Page (\d+) ---$", text, flags=re.M)
    return {int(parts[i]): parts[i + 1].strip() for i in range(1, len(parts), 2)}


def pdftotext_words(path, page):
    out = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], check=True,
                         capture_output=True, text=True).stdout
    return out.split()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_back(path):
    """pypdf's view of a filled form: each field's value as text, and each
    button widget's appearance state in page order."""
    from pypdf import PdfReader
    reader = PdfReader(path)
    values = {name: str(field.get("/V")) for name, field in reader.get_fields().items()}
    states = {}
    for page in reader.pages:
        for annot in page.get("/Annots", []):
            annot = annot.get_object()
            if "/AS" in annot:
                name = annot.get("/T") or annot["/Parent"].get_object().get("/T")
                states.setdefault(str(name), []).append(str(annot["/AS"]))
    return values, states


class PdfExtractTextTest(HelperTestCase):
    FIXTURES = ("pdf",)

    def extract(self, name, standins=()):
        lane = os.path.join(self.work, "PDFs")
        run = self.run_helper("pdf_extract_text", self.fixture(name), lane, standins=standins)
        return run, lane

    def test_words_match_pdftotext_under_both_readers(self):
        for standins, module in (((), "pypdf"), (("hide_pypdf",), "PyPDF2")):
            with self.subTest(module=module):
                run, lane = self.extract("report.pdf", standins)
                self.assertExit(run, 0)
                self.assertEqual(run.json["extractor_module"], module)
                self.assertEqual(run.json["page_count"], 3)
                self.assertEqual(run.json["pages_with_text"], 3)
                markdown = self.read_text(run.json["output_path"])
                self.assertTrue(markdown.startswith("# Extracted PDF Text: report.pdf\n"))
                self.assertIn("- Extractor: " + module + "\n", markdown)
                pages = markdown_pages(markdown)
                self.assertEqual(sorted(pages), [1, 2, 3])
                for page, text in pages.items():
                    self.assertEqual(text.split(), pdftotext_words(self.fixture("report.pdf"), page))
                self.assertEqual(run.json["extracted_char_count"], sum(len(t) for t in pages.values()))
        # The second run beside the first gets the next free name.
        self.assertEqual(sorted(os.listdir(lane)), ["report_extracted_text.md", "report_extracted_text_2.md"])

    def test_long_pdf_gives_its_first_500_pages(self):
        run, _ = self.extract("long.pdf")
        self.assertExit(run, 0)
        self.assertEqual((run.json["page_count"], run.json["pages_extracted"]), (600, 500))
        self.assertEqual(run.json["warnings"], ["Only extracted the first 500 pages out of 600."])
        markdown = self.read_text(run.json["output_path"])
        pages = markdown_pages(markdown)
        self.assertEqual(sorted(pages), list(range(1, 501)))
        self.assertEqual(pages[500].split(), pdftotext_words(self.fixture("long.pdf"), 500))
        self.assertIn("## Warnings\n\n- Only extracted the first 500 pages out of 600.\n", markdown)

    def test_refusals_write_nothing(self):
        shutil.copy(self.fixture("report.pdf"), os.path.join(self.work, "report.PDF.txt"))
        at_cap = os.path.join(self.work, "at_cap.pdf")
        over_cap = os.path.join(self.work, "over_cap.pdf")
        for path, size in ((at_cap, 52428800), (over_cap, 52428801)):
            with open(path, "wb") as f:
                f.truncate(size)
        cases = [
            (self.fixture("scanned.pdf"), 9, "No extractable text found."),
            (self.fixture("damaged.pdf"), 6, "Could not open PDF: "),
            (os.path.join(self.work, "report.PDF.txt"), 4, "Only .pdf files are supported by pdf_extract_text"),
            (os.path.join(self.work, "missing.pdf"), 5, "File not found"),
            (at_cap, 6, "Could not open PDF: "),
            (over_cap, 7, "PDF is larger than the first-phase 50 MB safety cap"),
        ]
        lane = os.path.join(self.work, "lane", "PDFs")
        for path, code, error in cases:
            with self.subTest(path=os.path.basename(path)):
                run = self.run_helper("pdf_extract_text", path, lane)
                self.assertExit(run, code)
                self.assertTrue(run.json["error"].startswith(error), run.json["error"])
                self.assertFalse(os.path.exists(os.path.join(self.work, "lane")))
        run = self.run_helper("pdf_extract_text", over_cap, lane)
        self.assertEqual(run.json["file_size_bytes"], 52428801)
        run = self.run_helper("pdf_extract_text", self.fixture("scanned.pdf"), lane)
        self.assertEqual(run.json["page_count"], 1)

    def test_missing_readers_name_the_debian_package(self):
        run, lane = self.extract("report.pdf", ("hide_pypdf", "hide_pypdf2"))
        self.assertExit(run, 8)
        self.assertEqual(run.json["error"], "Missing PDF text extraction dependency. Install pypdf with: "
                                            "sudo apt install python3-pypdf")
        self.assertEqual([d.split(":")[0] for d in run.json["details"]], ["pypdf", "PyPDF2", "pypdf", "PyPDF2"])
        self.assertFalse(os.path.exists(lane))

    def test_argument_count(self):
        for helper, args, message in (
                ("pdf_extract_text", ["a.pdf"], "pdf_extract_text expects exactly two internal arguments: input "
                                                "path and fixed output directory"),
                ("pdf_inspect_form", ["a.pdf", "b"], "pdf_inspect_form expects exactly one internal argument: "
                                                     "input path"),
                ("pdf_fill_form", ["a.pdf", "{}"], "pdf_fill_form expects exactly three internal arguments: input "
                                                   "path, JSON field map, fixed output directory")):
            with self.subTest(helper=helper):
                run = self.run_helper(helper, *args)
                self.assertExit(run, 2)
                self.assertEqual(run.json["error"], message)


class PdfFormTest(HelperTestCase):
    FIXTURES = ("pdf",)

    def inspect(self, name, standins=()):
        return self.run_helper("pdf_inspect_form", self.fixture(name), standins=standins)

    def fill(self, field_map, name="form.pdf"):
        lane = os.path.join(self.work, "Filled Forms")
        text = field_map if isinstance(field_map, str) else json.dumps(field_map)
        return self.run_helper("pdf_fill_form", self.fixture(name), text, lane), lane

    def test_inspect_lists_every_widget_with_its_kind(self):
        run = self.inspect("form.pdf")
        self.assertExit(run, 0)
        self.assertEqual(run.json["form_type"], "AcroForm")
        self.assertEqual(run.json["extractor_module"], "fitz")
        fields = run.json["fields"]
        from pypdf import PdfReader
        self.assertEqual({f["name"] for f in fields}, set(PdfReader(self.fixture("form.pdf")).get_fields()))
        by_name = {}
        for field in fields:
            by_name.setdefault(field["name"], []).append(field)
        self.assertEqual({n: [f["type"] for f in fs] for n, fs in by_name.items()}, {
            "email": ["text"], "email_confirm": ["text"], "full_name": ["text"], "agree": ["checkbox"],
            "color": ["radio"] * 3, "fruits": ["listbox"], "country": ["dropdown"], "signature": ["signature"]})
        self.assertEqual(by_name["fruits"][0]["options"], ["Apple", "Pear", "Plum"])
        self.assertEqual(by_name["country"][0]["options"], ["France", "Peru", "Japan"])
        self.assertEqual(by_name["country"][0]["current_value"], "Peru")
        self.assertEqual([f["on_states"] for f in by_name["color"]], [["Red"], ["Green"], ["Blue"]])
        self.assertEqual(by_name["agree"][0]["on_states"], ["Yes"])
        self.assertEqual(by_name["email"][0]["tooltip"], "Your e-mail address")
        self.assertNotIn("tooltip", by_name["full_name"][0])
        self.assertNotIn("options", by_name["email"][0])
        self.assertEqual(run.json["field_count"], len(fields))

    def test_inspect_limits_and_form_kinds(self):
        run = self.inspect("many_fields.pdf")
        self.assertExit(run, 0)
        self.assertEqual((run.json["field_count"], run.json["total_fields_seen"]), (500, 700))
        self.assertEqual(len(run.json["fields"]), 500)
        self.assertEqual(run.json["fields"][-1]["page"], 5)
        self.assertEqual(run.json["warnings"], ["Only the first 500 of 700 fields are listed."])
        both = self.inspect("form_and_xfa.pdf")
        self.assertExit(both, 0)
        self.assertEqual(both.json["form_type"], "AcroForm+XFA")
        self.assertEqual(len(both.json["warnings"]), 1)
        self.assertIn("XFA-only fields will not appear", both.json["warnings"][0])
        for name, code, form_type in (("xfa_only.pdf", 10, "XFA"), ("report.pdf", 11, "None")):
            with self.subTest(name=name):
                run = self.inspect(name)
                self.assertExit(run, code)
                self.assertEqual(run.json["form_type"], form_type)
                self.assertEqual(run.json["page_count"], 3)
                filled, lane = self.fill({"a": "b"}, name)
                self.assertExit(filled, code)
                self.assertFalse(os.path.exists(lane))

    def test_pymupdf_module_names(self):
        run = self.inspect("form.pdf", ("alias_pymupdf",))
        self.assertExit(run, 0)
        self.assertEqual(run.json["extractor_module"], "pymupdf")
        self.assertEqual(len(run.json["fields"]), 10)
        run = self.inspect("form.pdf", ("hide_fitz",))
        self.assertExit(run, 8)
        self.assertEqual(run.json["error"], "Missing PDF form dependency. Install PyMuPDF with: "
                                            "sudo apt install python3-fitz")
        self.assertEqual({d.split(":")[0] for d in run.json["details"]}, {"pymupdf", "fitz"})

    def test_invalid_map_reports_every_error_and_writes_nothing(self):
        before = digest(self.fixture("form.pdf"))
        run, lane = self.fill({"EMAIL": "x@y", "agree": "maybe", "color": True, "signature": "me",
                               "fruits": "Kiwi", "full_name": "Ann"})
        self.assertExit(run, 15)
        errors = {e["field"]: e for e in run.json["validation_errors"]}
        self.assertEqual(list(errors), ["EMAIL", "agree", "color", "signature", "fruits"])
        suggestions = errors["EMAIL"]["did_you_mean"]
        self.assertEqual(suggestions[:2], ["email", "email_confirm"])
        self.assertLessEqual(len(suggestions), 3)
        self.assertEqual(errors["EMAIL"]["reason"], "Field name not found in this PDF.")
        self.assertEqual(errors["agree"]["reason"],
                         "Invalid checkbox value 'maybe'. Use true/false, or one of: ['Yes', 'Off'].")
        self.assertTrue(errors["color"]["reason"].startswith("Radio fields cannot be set with a boolean."))
        self.assertTrue(errors["signature"]["reason"].startswith("Signature fields cannot be filled"))
        self.assertEqual(errors["fruits"]["reason"],
                         "Invalid listbox value 'Kiwi'. Valid options: ['Apple', 'Pear', 'Plum'].")
        self.assertFalse(os.path.exists(lane))
        self.assertEqual(digest(self.fixture("form.pdf")), before)

    def test_valid_map_is_written_and_read_back(self):
        before = digest(self.fixture("form.pdf"))
        field_map = {"email": "ann@example.org", "agree": "yes", "color": "green", "fruits": "pear",
                     "country": "France", "full_name": "x" * 250}
        run, lane = self.fill(field_map)
        self.assertExit(run, 0)
        self.assertEqual(run.json["output_filename"], "form_filled.pdf")
        self.assertEqual(run.json["output_path"], os.path.join(lane, "form_filled.pdf"))
        self.assertEqual(run.json["output_size_bytes"], os.path.getsize(run.json["output_path"]))
        written = {f["field"]: f["value_written"] for f in run.json["fields"]}
        self.assertEqual(written["color"], "Green")
        self.assertEqual(written["full_name"], "x" * 200 + "...")
        values, states = read_back(run.json["output_path"])
        self.assertEqual(values["email"], "ann@example.org")
        self.assertEqual(values["agree"], "Yes")
        self.assertEqual(values["color"], "Green")
        self.assertEqual(states["agree"], ["/Yes"])
        self.assertEqual(states["color"], ["/Off", "/Green", "/Off"])
        self.assertEqual(values["fruits"], "Pear")
        self.assertEqual(values["country"], "France")
        self.assertEqual(values["full_name"], "x" * 250)
        again, _ = self.fill({"email": "b@example.org"})
        self.assertExit(again, 0)
        self.assertEqual(again.json["output_filename"], "form_filled_2.pdf")
        self.assertEqual(sorted(os.listdir(lane)), ["form_filled.pdf", "form_filled_2.pdf"])
        self.assertEqual(digest(self.fixture("form.pdf")), before)

    def test_check_box_values(self):
        for value, state in ((True, "Yes"), ("yes", "Yes"), ("on", "Yes"), ("1", "Yes"), (1, "Yes"),
                             ("No", "Off"), ("0", "Off"), (False, "Off"), (None, "Off")):
            with self.subTest(value=value):
                run, _ = self.fill({"agree": value})
                self.assertExit(run, 0)
                self.assertEqual(run.json["fields"][0]["value_written"], state)
                values, states = read_back(run.json["output_path"])
                self.assertEqual((values["agree"], states["agree"]), (state, ["/" + state]))

    def test_field_map_argument_forms(self):
        map_file = os.path.join(self.work, "fields.json")
        with open(map_file, "w", encoding="utf-8") as f:
            json.dump({"email": "from@file.org"}, f)
        run, _ = self.fill("@" + map_file)
        self.assertExit(run, 0)
        self.assertEqual(read_back(run.json["output_path"])[0]["email"], "from@file.org")
        for text, code, key, expected in (
                ("@" + os.path.join(self.work, "none.json"), 12, "error", "Could not read field-map JSON file: "),
                ("{not json", 12, "received", "{not json"),
                ('["email"]', 13, "received_type", "list"),
                ("{}", 14, "error", "Field map is empty -- nothing to fill.")):
            with self.subTest(text=text):
                run, lane = self.fill(text)
                self.assertExit(run, code)
                self.assertTrue(run.json[key].startswith(expected), run.json[key])
        self.assertEqual(os.listdir(os.path.join(self.work, "Filled Forms")), ["form_filled.pdf"])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""docx_extract_text and docx_inspect as real programs, with python-docx and
with the reader of their own that runs when python-docx is missing."""

import os
import shutil

from document_helper_harness import HelperTestCase, main

HIDE_DOCX = ("hide_docx",)


class DocxHelpersTest(HelperTestCase):
    FIXTURES = ("docx",)

    def extract(self, name, standins=()):
        lane = os.path.join(self.work, "Word")
        run = self.run_helper("docx_extract_text", self.fixture(name), lane, standins=standins)
        self.assertExit(run, 0)
        return run, self.read_text(run.json["output_path"])

    def content(self, markdown):
        return markdown.split("\n## Content\n\n", 1)[1]

    def test_markdown_with_python_docx(self):
        run, markdown = self.extract("handbook.docx")
        self.assertEqual((run.json["extractor"], run.json["fallback_used"]), ("python-docx", False))
        self.assertEqual((run.json["heading_count"], run.json["table_count"]), (10, 2))
        self.assertEqual(run.json["extracted_char_count"], len(markdown))
        self.assertNotIn("> Note:", markdown)
        body = self.content(markdown)
        self.assertIn("\n###### Heading level 8\n\nBody text under level 8.\n", body)
        self.assertIn("\n- first bullet\n- second bullet\n1. numbered item\n", body)
        self.assertIn("\n| a\\|b <br> c | head |\n| --- | --- |\n| x | y |\n", body)
        self.assertTrue(body.startswith("# Project handbook\n\n# Heading level 1\n"))
        self.assertTrue(markdown.endswith("|\n") and not markdown.endswith("\n\n"))

    def test_markdown_with_the_fallback_reader(self):
        run, markdown = self.extract("handbook.docx", HIDE_DOCX)
        self.assertEqual((run.json["extractor"], run.json["fallback_used"]), ("builtin_zip_xml_fallback", True))
        self.assertTrue(markdown.startswith("# Extracted DOCX Text: handbook.docx\n"))
        self.assertIn("\n> Note: Used the built-in DOCX fallback extractor because `python-docx` is not "
                      "installed.", markdown)
        self.assertIn("\n- Extractor: built-in ZIP/XML fallback\n", markdown)
        body = self.content(markdown)
        self.assertIn("\n###### Heading level 8\n", body)
        # No list markers without python-docx: a plain paragraph.
        self.assertIn("\nfirst bullet\n\nsecond bullet\n", body)
        self.assertIn("\n| a\\|b <br> c | head |\n", body)
        # The first row lost a cell in its XML: padded to the widest row.
        self.assertIn("\n| only |   |   |\n| --- | --- | --- |\n| r0 | r1 | r2 |\n", body)

    def test_inspect_under_both_readers(self):
        levels = {}
        for standins, extractor in (((), "python-docx"), (HIDE_DOCX, "builtin_zip_xml_fallback")):
            with self.subTest(extractor=extractor):
                run = self.run_helper("docx_inspect", self.fixture("handbook.docx"), standins=standins)
                self.assertExit(run, 0)
                self.assertEqual(run.json["extractor"], extractor)
                levels[extractor] = {h["text"]: h["level"] for h in run.json["headings"]}
                self.assertEqual(run.json["tables"], [{"rows": 2, "cols": 2}, {"rows": 2, "cols": 3}])
                self.assertEqual((run.json["section_count"], run.json["has_images"]), (1, True))
                self.assertEqual(run.json["styles_in_use"], sorted(run.json["styles_in_use"]))
                self.assertEqual(run.json["paragraph_count"], 23)
        self.assertEqual(levels["python-docx"]["Heading level 8"], 8)
        self.assertEqual(levels["builtin_zip_xml_fallback"]["Heading level 8"], 6)
        self.assertEqual(levels["python-docx"]["Project handbook"], 1)
        many = self.run_helper("docx_inspect", self.fixture("chapters.docx"))
        self.assertExit(many, 0)
        self.assertEqual((many.json["heading_count"], len(many.json["headings"]), many.json["headings_truncated"]),
                         (100, 100, True))
        self.assertEqual(many.json["paragraph_count"], 150)

    def test_refusals(self):
        shutil.copy(self.fixture("handbook.docx"), os.path.join(self.work, "handbook.doc"))
        lane = os.path.join(self.work, "Word")
        cases = [
            ("not_a_zip.docx", (), 6, "Could not open DOCX: "),
            ("not_a_zip.docx", HIDE_DOCX, 8, "DOCX fallback could not open ZIP/XML content: "),
            (os.path.join(self.work, "handbook.doc"), (), 4, "Only .docx or .docm files are supported by "),
            (os.path.join(self.work, "gone.docm"), (), 5, "File not found"),
        ]
        for name, standins, code, error in cases:
            for helper, args in (("docx_extract_text", [lane]), ("docx_inspect", [])):
                with self.subTest(name=name, standins=standins, helper=helper):
                    run = self.run_helper(helper, self.fixture(name), *args, standins=standins)
                    self.assertExit(run, code)
                    self.assertTrue(run.json["error"].startswith(error), run.json["error"])
                    self.assertTrue(run.json["path"].endswith(os.path.basename(name)))
                    self.assertFalse(os.path.exists(lane))

    def test_argument_count(self):
        run = self.run_helper("docx_extract_text", "a.docx")
        self.assertExit(run, 2)
        self.assertEqual(run.json["error"], "docx_extract_text expects exactly two internal arguments: input path "
                                            "and fixed output directory")
        run = self.run_helper("docx_inspect")
        self.assertExit(run, 2)
        self.assertEqual(run.json["error"], "docx_inspect expects exactly one internal argument: input path")


if __name__ == "__main__":
    main()

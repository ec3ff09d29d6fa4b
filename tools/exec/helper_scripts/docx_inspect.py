# docx_inspect: reports a Word document's outline (headings, tables, sections,
# styles, images), with python-docx when it loads and a reader of its own for
# the ZIP/XML otherwise. The shared helper functions are defined above this
# body when the script is put together.
# shares: docx_common.py

import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ElementTree

DOCX_HELPER = "docx_inspect"
DOCX_CAP_BYTES = 52428800
DOCX_LIST_CAP = 100


def shortened(text):
    return text[:200] + "..." if len(text) > 200 else text


def main():
    args = expect_args(DOCX_HELPER, 1, "docx_inspect expects exactly one internal argument: input path")
    path, size = check_input_file(DOCX_HELPER, args[0], (".docx", ".docm"), DOCX_CAP_BYTES,
                                  "Only .docx or .docm files are supported by docx_inspect",
                                  "DOCX is larger than the first-phase 50 MB safety cap")
    docx = try_import_docx()
    paragraphs = []  # (style, text, level)
    tables = []  # (rows, cols)
    if docx is not None:
        try:
            document = docx.Document(path)
        except Exception as ex:
            fail(DOCX_HELPER, 6, "Could not open DOCX: " + str(ex), path=path)
        try:
            from docx.oxml.ns import qn
            from docx.table import Table
            from docx.text.paragraph import Paragraph
        except Exception as ex:
            fail(DOCX_HELPER, 8, "python-docx internals not available: " + str(ex), path=path)
        for child in document.element.body.iterchildren():
            if child.tag == qn("w:p"):
                paragraph = Paragraph(child, document)
                style = package_style_name(paragraph)
                paragraphs.append((style, paragraph.text.replace("\x00", "").strip(), package_heading_level(style)))
            elif child.tag == qn("w:tbl"):
                rows = Table(child, document).rows
                tables.append((len(rows), max((len(r.cells) for r in rows), default=0)))
        try:
            section_count = len(document.sections)
        except Exception:
            section_count = 0
        try:
            has_images = len(document.inline_shapes) > 0
        except Exception:
            has_images = False
    else:
        body, names = open_fallback(DOCX_HELPER, path)
        for child in body:
            if child.tag == WORD_NS + "p":
                style = fallback_style_id(child)
                paragraphs.append((style, fallback_paragraph_text(child), fallback_heading_level(style)))
            elif child.tag == WORD_NS + "tbl":
                rows = list(child.iter(WORD_NS + "tr"))
                tables.append((len(rows), max((len(r.findall(WORD_NS + "tc")) for r in rows), default=0)))
        section_count = len(body.findall(WORD_NS + "sectPr"))
        has_images = any(n.startswith("word/media/") for n in names)

    headings = [{"level": level, "text": shortened(text)} for _, text, level in paragraphs
                if level > 0 and text][:DOCX_LIST_CAP]
    listed_tables = [{"rows": r, "cols": c} for r, c in tables[:DOCX_LIST_CAP]]
    fallback = docx is None
    succeed(DOCX_HELPER,
            input_path=path,
            cwd=os.path.realpath(os.getcwd()),
            file_size_bytes=size,
            paragraph_count=len(paragraphs),
            heading_count=len(headings),
            headings=headings,
            headings_truncated=len(headings) == DOCX_LIST_CAP,
            table_count=len(tables),
            tables=listed_tables,
            tables_truncated=len(listed_tables) == DOCX_LIST_CAP,
            section_count=section_count,
            has_images=has_images,
            styles_in_use=sorted({style for style, _, _ in paragraphs if style}),
            extractor="builtin_zip_xml_fallback" if fallback else "python-docx",
            fallback_used=fallback)


main()

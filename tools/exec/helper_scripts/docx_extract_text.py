# docx_extract_text: writes the content of a Word document as Markdown, with
# python-docx when it loads and a reader of its own for the ZIP/XML otherwise.
# The shared helper functions are defined above this body when the script is
# put together.

import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ElementTree

DOCX_HELPER = "docx_extract_text"
DOCX_CAP_BYTES = 52428800
WORD_NS = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def try_import_docx():
    """python-docx or None; a missing package selects the fallback reader."""
    failures = []
    for attempt in range(2):
        try:
            import docx
            return docx
        except Exception as ex:
            failures.append("python-docx: " + str(ex))
        if attempt == 0:
            try:
                import site
                user_site = site.getusersitepackages()
                if user_site and os.path.isdir(user_site) and user_site not in sys.path:
                    sys.path.append(user_site)
            except Exception as ex:
                failures.append("user-site enable failed: " + str(ex))
    return None


def word_attr(element, name):
    value = element.get(WORD_NS + name)
    return element.get(name) if value is None else value


def open_fallback(helper, path):
    try:
        with zipfile.ZipFile(path) as archive:
            names = archive.namelist()
            if "word/document.xml" not in names:
                fail(helper, 8, "DOCX fallback could not find word/document.xml", path=path)
            data = archive.read("word/document.xml")
    except SystemExit:
        raise
    except Exception as ex:
        fail(helper, 8, "DOCX fallback could not open ZIP/XML content: " + str(ex), path=path)
    try:
        root = ElementTree.fromstring(data)
    except Exception as ex:
        fail(helper, 8, "DOCX fallback could not parse document XML: " + str(ex), path=path)
    body = root.find(WORD_NS + "body")
    if body is None:
        fail(helper, 8, "DOCX fallback could not locate document body", path=path)
    return body, names


def fallback_paragraph_text(paragraph):
    parts = []
    for element in paragraph.iter():
        if element.tag == WORD_NS + "t":
            parts.append(element.text or "")
        elif element.tag == WORD_NS + "tab":
            parts.append("\t")
        elif element.tag in (WORD_NS + "br", WORD_NS + "cr"):
            parts.append("\n")
    return "".join(parts).strip()


def fallback_style_id(paragraph):
    style = paragraph.find(WORD_NS + "pPr/" + WORD_NS + "pStyle")
    return (word_attr(style, "val") or "") if style is not None else ""


def fallback_heading_level(style_id):
    key = re.sub(r"[^a-z0-9]", "", style_id.lower())
    if key == "title":
        return 1
    if key == "subtitle":
        return 2
    match = re.fullmatch(r"heading([1-9])", key)
    return min(int(match.group(1)), 6) if match else 0


def package_heading_level(style_name):
    key = style_name.strip().lower()
    if key == "title":
        return 1
    if key == "subtitle":
        return 2
    match = re.fullmatch(r"heading\s+([1-9])", key)
    return int(match.group(1)) if match else 0


def package_style_name(paragraph):
    try:
        return paragraph.style.name or ""
    except Exception:
        return ""


def cell_markdown(paragraph_texts):
    texts = [t.strip().replace("|", "\\|") for t in paragraph_texts]
    joined = " <br> ".join(t for t in texts if t)
    return joined or " "


def table_markdown(rows):
    """rows: lists of cell texts. Lines of a Markdown table, ending with an empty line."""
    width = max((len(r) for r in rows), default=0)
    if not rows or width == 0:
        return []

    def line(cells):
        return "| " + " | ".join(cells + [" "] * (width - len(cells))) + " |"

    lines = [line(rows[0]), "|" + "|".join([" --- "] * width) + "|"]
    lines += [line(r) for r in rows[1:]]
    lines.append("")
    return lines


def fallback_table_rows(table):
    return [[cell_markdown(fallback_paragraph_text(p) for p in cell.iter(WORD_NS + "p"))
             for cell in row.findall(WORD_NS + "tc")]
            for row in table.iter(WORD_NS + "tr")]


def package_table_rows(table):
    return [[cell_markdown(p.text.replace("\x00", "") for p in cell.paragraphs) for cell in row.cells]
            for row in table.rows]


def list_marker(style_name):
    key = style_name.lower()
    if "list bullet" in key or "bulleted list" in key:
        return "- "
    if "list number" in key or "numbered list" in key:
        return "1. "
    if key.startswith("list paragraph"):
        return "- "
    return ""


def main():
    args = expect_args(DOCX_HELPER, 2, "docx_extract_text expects exactly two internal arguments: input path and fixed output directory")
    path, size = check_input_file(DOCX_HELPER, args[0], (".docx", ".docm"), DOCX_CAP_BYTES,
                                  "Only .docx or .docm files are supported by docx_extract_text",
                                  "DOCX is larger than the first-phase 50 MB safety cap")
    docx = try_import_docx()
    blocks = []  # ("p", text, level, marker) or ("t", rows)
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
                blocks.append(("p", paragraph.text.replace("\x00", "").strip(),
                               min(package_heading_level(style), 6), list_marker(style)))
            elif child.tag == qn("w:tbl"):
                blocks.append(("t", package_table_rows(Table(child, document))))
    else:
        body, _ = open_fallback(DOCX_HELPER, path)
        for child in body:
            if child.tag == WORD_NS + "p":
                blocks.append(("p", fallback_paragraph_text(child),
                               fallback_heading_level(fallback_style_id(child)), ""))
            elif child.tag == WORD_NS + "tbl":
                blocks.append(("t", fallback_table_rows(child)))

    fallback = docx is None
    lines = ["# Extracted DOCX Text: " + os.path.basename(path), "",
             "Generated by Corvantis controlled Python backend (`docx_extract_text`).", ""]
    if fallback:
        lines += ["> Note: Used the built-in DOCX fallback extractor because `python-docx` is not installed. Text and "
                  "basic tables are extracted, but advanced Word formatting may be simplified.", ""]
    lines += ["## Summary", "", "- Input file: `" + path + "`", "- File size: " + str(size) + " bytes"]
    if fallback:
        lines.append("- Extractor: built-in ZIP/XML fallback")
    lines += ["", "## Content", ""]

    paragraphs = headings = tables = 0
    blank = True
    for block in blocks:
        if block[0] == "p":
            _, text, level, marker = block
            paragraphs += 1
            if level > 0 and text:
                headings += 1
                if not blank:
                    lines.append("")
                lines += ["#" * level + " " + text, ""]
                blank = True
            elif marker and text:
                lines.append(marker + text)
                blank = False
            elif text:
                lines += [text, ""]
                blank = True
            else:
                if not blank:
                    lines.append("")
                blank = True
        else:
            tables += 1
            if not blank:
                lines.append("")
            lines += table_markdown(block[1])
            blank = True

    markdown = "\n".join(lines).rstrip() + "\n"
    out_dir = os.path.abspath(args[1])
    prepare_output_dir(out_dir)
    stem = os.path.splitext(os.path.basename(path))[0]
    output_path, output_name = unique_output_path(out_dir, stem, "docx_extract_text", "_extracted_text.md")
    with open(output_path, "w", encoding="utf-8", newline="\n") as out:
        out.write(markdown)
    succeed(DOCX_HELPER,
            input_path=path,
            output_path=output_path,
            output_filename=output_name,
            cwd=os.path.realpath(os.getcwd()),
            word_dir=out_dir,
            file_size_bytes=size,
            paragraph_count=paragraphs,
            heading_count=headings,
            table_count=tables,
            extracted_char_count=len(markdown),
            extractor="builtin_zip_xml_fallback" if fallback else "python-docx",
            fallback_used=fallback)


main()

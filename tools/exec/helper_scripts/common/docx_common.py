# The Word helpers' shared reading: python-docx when it loads, else a reader
# of the document's own ZIP and XML. Joined behind the shared helper steps and
# before the bodies that name it.

import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ElementTree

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

# The PDF form helpers' shared steps: the JSON keeps standard output to
# itself while PyMuPDF writes to the C library's, and PyMuPDF's own import.
# Joined behind the shared helper steps and before the bodies that name it.

import io
import os
import sys


def keep_stdout_for_json():
    # Debian's PyMuPDF prints SWIG leak notes on the C standard output when
    # its objects are freed, after the JSON: the JSON keeps the real standard
    # output on a descriptor of its own and the C library's goes to standard
    # error.
    sys.stdout.flush()
    encoding, errors = sys.stdout.encoding, sys.stdout.errors
    sys.stdout = io.open(os.dup(1), "w", encoding=encoding, errors=errors)
    os.dup2(2, 1)


def load_pymupdf(helper):
    # PyMuPDF can crash freeing its objects at exit, after the JSON is out;
    # the run's outcome is that JSON and its code, so the exit skips teardown.
    global EXIT_WITHOUT_TEARDOWN
    EXIT_WITHOUT_TEARDOWN = True
    keep_stdout_for_json()
    module = import_optional(helper, ["pymupdf", "fitz"], "PyMuPDF", "python3-fitz",
                             "Missing PDF form dependency. Install PyMuPDF with: ")
    return module, ("pymupdf" if module.__name__.split(".")[0] == "pymupdf" else "fitz")


def open_pdf(helper, fitz, path):
    try:
        return fitz.open(path)
    except Exception as ex:
        fail(helper, 6, "Could not open PDF: " + str(ex), path=path)


def has_xfa(doc):
    # The payload is an array of packets or one stream; an empty one counts as none.
    try:
        kind, value = doc.xref_get_key(doc.pdf_catalog(), "AcroForm/XFA")
        if kind == "xref":
            xref = int(value.split()[0])
            if doc.xref_is_stream(xref):
                return len(doc.xref_stream_raw(xref) or b"") > 0
            value = doc.xref_object(xref, compressed=True)
            kind = "array" if value.strip().startswith("[") else kind
        if kind == "array":
            return value.strip().strip("[]").strip() != ""
        if kind == "string":
            return value != ""
        return False
    except Exception:
        return False


def form_type_of(doc):
    try:
        is_form = bool(doc.is_form_pdf)
    except Exception:
        is_form = False
    xfa = has_xfa(doc)
    if is_form:
        return "AcroForm+XFA" if xfa else "AcroForm"
    return "XFA" if xfa else "None"


def widget_type(fitz, widget):
    code = getattr(widget, "field_type", None)
    if not isinstance(code, int) or isinstance(code, bool):
        return "unknown"
    for constant, name in (("PDF_WIDGET_TYPE_BUTTON", "button"), ("PDF_WIDGET_TYPE_CHECKBOX", "checkbox"),
                           ("PDF_WIDGET_TYPE_RADIOBUTTON", "radio"), ("PDF_WIDGET_TYPE_TEXT", "text"),
                           ("PDF_WIDGET_TYPE_LISTBOX", "listbox"), ("PDF_WIDGET_TYPE_COMBOBOX", "dropdown"),
                           ("PDF_WIDGET_TYPE_SIGNATURE", "signature")):
        if getattr(fitz, constant, None) == code:
            return name
    label = str(getattr(widget, "field_type_string", "") or "").lower()
    for word, name in (("check", "checkbox"), ("radio", "radio"), ("combo", "dropdown"), ("list", "listbox"),
                       ("sign", "signature"), ("text", "text"), ("button", "button")):
        if word in label:
            return name
    return "unknown"


def widget_on_states(widget):
    try:
        states = (widget.button_states() or {}).get("normal") or []
    except Exception:
        return []
    return [str(s) for s in states if s and str(s).lower() != "off"]


def widget_options(widget):
    try:
        return [str(v) for v in (widget.choice_values or [])]
    except Exception:
        return []


def load_widgets(doc):
    """Every (page number, widget) of the document, in page order.

    Debian's PyMuPDF breaks every later page or widget load once a widget
    object has been freed, so the pages and widgets are kept until the script
    ends."""
    pages = []
    widgets = []
    for index in range(doc.page_count):
        page = doc[index]
        pages.append(page)
        for widget in page.widgets():
            widgets.append((index + 1, widget))
    return pages, widgets

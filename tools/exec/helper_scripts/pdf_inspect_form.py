# pdf_inspect_form: lists the fillable fields of a PDF form with PyMuPDF.
# The shared helper functions are defined above this body when the script is
# put together.

import io
import os
import sys

FORM_HELPER = "pdf_inspect_form"
FORM_MAX_FIELDS = 500
FORM_CAP_BYTES = 52428800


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


def as_text(value):
    return "" if value is None else str(value)


def describe_widget(fitz, widget, page_number):
    kind = widget_type(fitz, widget)
    field = {
        "name": as_text(widget.field_name),
        "type": kind,
        "page": page_number,
        "current_value": as_text(widget.field_value),
        "required": bool((widget.field_flags or 0) & 2),
    }
    tooltip = getattr(widget, "field_label", None) or getattr(widget, "field_display", None)
    if tooltip:
        field["tooltip"] = str(tooltip)
    if kind in ("dropdown", "listbox"):
        field["options"] = widget_options(widget)
    if kind in ("checkbox", "radio"):
        states = widget_on_states(widget)
        if states:
            field["on_states"] = states
    return field


def main():
    args = expect_args(FORM_HELPER, 1, "pdf_inspect_form expects exactly one internal argument: input path")
    path, size = check_input_file(FORM_HELPER, args[0], (".pdf",), FORM_CAP_BYTES,
                                  "Only .pdf files are supported by pdf_inspect_form",
                                  "PDF is larger than the first-phase 50 MB safety cap")
    fitz, module_name = load_pymupdf(FORM_HELPER)
    doc = open_pdf(FORM_HELPER, fitz, path)
    page_count = doc.page_count
    form_type = form_type_of(doc)
    if form_type == "XFA":
        fail(FORM_HELPER, 10,
             "This PDF uses XFA forms (older Adobe LiveCycle format), not AcroForm. pdf_inspect_form and pdf_fill_form "
             "do not support XFA. Common XFA examples: older IRS forms, some state DMV forms. Re-saving the PDF in a "
             "recent Acrobat or printing-to-PDF often produces an AcroForm-compatible copy.",
             input_path=path, page_count=page_count, form_type=form_type, extractor_module=module_name)
    if form_type == "None":
        fail(FORM_HELPER, 11,
             "This PDF does not contain any fillable form fields. It may be a flat document or a scanned image.",
             input_path=path, page_count=page_count, form_type=form_type, extractor_module=module_name)

    fields = []
    seen = 0
    pages, widgets = load_widgets(doc)
    for page_number, widget in widgets:
        seen += 1
        if len(fields) < FORM_MAX_FIELDS:
            fields.append(describe_widget(fitz, widget, page_number))
    warnings = []
    if seen > len(fields):
        warnings.append("Only the first {max_fields} of {total_seen} fields are listed.".format(
            max_fields=FORM_MAX_FIELDS, total_seen=seen))
    if form_type == "AcroForm+XFA":
        warnings.append("PDF carries both AcroForm and XFA dictionaries. Reading AcroForm fields; XFA-only fields "
                        "will not appear.")
    succeed(FORM_HELPER,
            input_path=path,
            cwd=os.path.realpath(os.getcwd()),
            file_size_bytes=size,
            page_count=page_count,
            form_type=form_type,
            field_count=len(fields),
            total_fields_seen=seen,
            fields=fields,
            extractor_module=module_name,
            warnings=warnings)


main()

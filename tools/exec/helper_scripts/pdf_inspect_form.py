# pdf_inspect_form: lists the fillable fields of a PDF form with PyMuPDF.
# The shared helper functions are defined above this body when the script is
# put together.
# shares: pdf_form_common.py

import io
import os
import sys

FORM_HELPER = "pdf_inspect_form"
FORM_MAX_FIELDS = 500
FORM_CAP_BYTES = 52428800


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

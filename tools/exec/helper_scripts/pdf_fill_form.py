# pdf_fill_form: writes a filled copy of a PDF form once the whole field map
# is valid; the input is never changed. The shared helper functions are
# defined above this body when the script is put together.
# shares: pdf_form_common.py

import json
import io
import os
import sys

FILL_HELPER = "pdf_fill_form"
FILL_CAP_BYTES = 52428800
FILL_OFF_WORDS = ("off", "false", "no", "0", "unchecked", "no_")
FILL_ON_WORDS = ("true", "yes", "1", "checked", "on")


def read_field_map_text(argument):
    if not argument.startswith("@"):
        return argument
    try:
        with open(argument[1:], "rb") as source:
            return source.read().decode("utf-8")
    except Exception as ex:
        fail(FILL_HELPER, 12, "Could not read field-map JSON file: " + str(ex))


def parse_field_map(text):
    try:
        value = json.loads(text)
    except Exception as ex:
        fail(FILL_HELPER, 12, "Could not parse field map as JSON: " + str(ex), received=text[:400])
    if not isinstance(value, dict):
        fail(FILL_HELPER, 13, "Field map must be a JSON object {field_name: value, ...}",
             received_type=type(value).__name__)
    if not value:
        fail(FILL_HELPER, 14, "Field map is empty -- nothing to fill. Provide at least one {field_name: value} entry.")
    return value


def collect_field_records(fitz, widgets):
    records = {}
    for page_number, widget in widgets:
        name = widget.field_name or ""
        if not name:
            continue
        kind = widget_type(fitz, widget)
        record = records.get(name)
        if record is None:
            record = {"type": kind, "page": page_number, "on_states": set(), "options": [], "widgets": 0}
            records[name] = record
        record["widgets"] += 1
        if kind in ("checkbox", "radio"):
            record["on_states"].update(widget_on_states(widget))
        if kind in ("dropdown", "listbox") and not record["options"]:
            record["options"] = widget_options(widget)
    for record in records.values():
        record["on_states"] = sorted(record["on_states"])
    return records


def resolve_checkbox(value, on_states):
    first_on = on_states[0] if on_states else "Yes"
    if value is True:
        return first_on
    if value is False or value is None:
        return "Off"
    text = str(value).strip()
    if not text:
        return "Off"
    lowered = text.lower()
    if lowered in FILL_OFF_WORDS:
        return "Off"
    if lowered in FILL_ON_WORDS:
        return first_on
    if text in on_states:
        return text
    for state in on_states:
        if state.lower() == lowered:
            return state
    return None


def match_choice(text, choices):
    if text in choices:
        return text
    for choice in choices:
        if choice.lower() == text.lower():
            return choice
    return None


def resolve_value(name, value, record):
    """Returns (resolved value, None) or (None, reason)."""
    kind = record["type"]
    if kind == "text":
        if value is None:
            return "", None
        if isinstance(value, bool):
            return ("true" if value else "false"), None
        return str(value), None
    if kind == "checkbox":
        state = resolve_checkbox(value, record["on_states"])
        if state is None:
            return None, ("Invalid checkbox value " + repr(value) + ". Use true/false, or one of: "
                          + repr(record["on_states"] + ["Off"]) + ".")
        return state, None
    if kind == "radio":
        if isinstance(value, bool):
            return None, ("Radio fields cannot be set with a boolean. Pass the on-state string of the option you "
                          "want to select.")
        text = ("" if value is None else str(value)).strip()
        if not text or text.lower() == "off":
            return "Off", None
        state = match_choice(text, record["on_states"])
        if state is None:
            return None, ("Invalid radio value " + repr(value) + ". Valid on-states for this group: "
                          + repr(record["on_states"]) + ", or \"Off\" to deselect.")
        return state, None
    if kind in ("dropdown", "listbox"):
        text = "" if value is None else str(value)
        if not text:
            return "", None
        option = match_choice(text, record["options"])
        if option is None:
            return None, ("Invalid " + kind + " value " + repr(value) + ". Valid options: "
                          + repr(record["options"]) + ".")
        return option, None
    if kind == "signature":
        return None, "Signature fields cannot be filled by pdf_fill_form. They require an actual signing workflow."
    return None, "Field type " + repr(kind) + " is not supported for filling."


def suggest_names(name, names):
    lowered = name.lower()
    chosen = [n for n in names if n != name and n.lower() == lowered][:3]
    for candidate in names:
        if len(chosen) >= 3:
            break
        low = candidate.lower()
        if candidate not in chosen and (lowered in low or low in lowered):
            chosen.append(candidate)
    if len(chosen) < 3:
        letters = set(lowered)
        ranked = [n for n in names if n not in chosen and letters & set(n.lower())]
        ranked.sort(reverse=True)
        ranked.sort(key=lambda n: (-len(letters & set(n.lower())), abs(len(n) - len(name))))
        chosen += ranked[:3 - len(chosen)]
    return chosen


def validate(field_map, records):
    plan = {}
    errors = []
    names = list(records)
    for name, value in field_map.items():
        record = records.get(name)
        if record is None:
            error = {"field": name, "reason": "Field name not found in this PDF."}
            suggestions = suggest_names(name, names)
            if suggestions:
                error["did_you_mean"] = suggestions
            errors.append(error)
            continue
        resolved, reason = resolve_value(name, value, record)
        if reason is not None:
            errors.append({"field": name, "reason": reason})
        else:
            plan[name] = resolved
    return plan, errors


def shown_value(value):
    if isinstance(value, str) and len(value) > 200:
        return value[:200] + "..."
    return value


def widget_value(widget, kind, value):
    # PyMuPDF turns a button on with True and off with False; a widget of a
    # radio group is on only when the chosen state is its own.
    if kind in ("checkbox", "radio"):
        own = widget_on_states(widget)
        return value != "Off" and (value in own or not own)
    return value


def fill(widgets, plan, field_map, records, path):
    results = []
    met = set()
    # The group's value follows the last of its widgets written, so the one
    # turned on is written after its siblings are turned off.
    turned_on = []
    try:
        for page_number, widget in widgets:
            name = widget.field_name or ""
            if name not in plan:
                continue
            first = name not in met
            kind = records[name]["type"]
            if not first and kind != "radio":
                continue
            value = widget_value(widget, kind, plan[name])
            if kind == "radio" and value is True:
                turned_on.append(widget)
            else:
                widget.field_value = value
                widget.update()
            if first:
                met.add(name)
                results.append({"field": name, "type": kind, "page": page_number,
                                "value_written": shown_value(plan[name]), "original_input": field_map[name]})
        for widget in turned_on:
            widget.field_value = True
            widget.update()
    except Exception as ex:
        fail(FILL_HELPER, 16, "Failed during widget update: " + str(ex), input_path=path,
             fields_processed_before_failure=results)
    missing = [name for name in plan if name not in met]
    if missing:
        fail(FILL_HELPER, 18, "Some validated fields could not be located on the second walk: " + ", ".join(missing),
             input_path=path)
    return results


def main():
    args = expect_args(FILL_HELPER, 3, "pdf_fill_form expects exactly three internal arguments: input path, JSON "
                                       "field map, fixed output directory")
    map_text = read_field_map_text(args[1])
    path, size = check_input_file(FILL_HELPER, args[0], (".pdf",), FILL_CAP_BYTES,
                                  "Only .pdf files are supported by pdf_fill_form",
                                  "PDF is larger than the first-phase 50 MB safety cap")
    field_map = parse_field_map(map_text)
    fitz, module_name = load_pymupdf(FILL_HELPER)
    doc = open_pdf(FILL_HELPER, fitz, path)
    form_type = form_type_of(doc)
    if form_type == "XFA":
        fail(FILL_HELPER, 10,
             "This PDF uses XFA forms (older Adobe LiveCycle format), not AcroForm. pdf_fill_form does not support "
             "XFA. Re-saving the PDF in a recent Acrobat or printing-to-PDF often produces an AcroForm-compatible copy.",
             input_path=path, form_type=form_type)
    if form_type == "None":
        fail(FILL_HELPER, 11,
             "This PDF does not contain any fillable form fields. There is nothing for pdf_fill_form to fill.",
             input_path=path, form_type=form_type)

    pages, widgets = load_widgets(doc)
    records = collect_field_records(fitz, widgets)
    plan, errors = validate(field_map, records)
    if errors:
        fail(FILL_HELPER, 15,
             "Field map validation failed. No changes were written. Fix every entry below and try again.",
             input_path=path, form_type=form_type, validation_errors=errors, extractor_module=module_name)
    results = fill(widgets, plan, field_map, records, path)

    out_dir = os.path.abspath(args[2])
    stem = os.path.splitext(os.path.basename(path))[0]
    output_path = ""
    try:
        prepare_output_dir(out_dir)
        output_path, output_name = unique_output_path(out_dir, stem, "pdf_fill_form", "_filled.pdf")
        if os.path.realpath(output_path) == path:
            raise ValueError("the output name would replace the input file")
        doc.save(output_path, garbage=4, deflate=True)
    except Exception as ex:
        fail(FILL_HELPER, 17, "Failed to save filled PDF: " + str(ex), input_path=path, output_path=output_path)
    output_size = os.path.getsize(output_path) if os.path.isfile(output_path) else 0
    succeed(FILL_HELPER,
            input_path=path,
            output_path=output_path,
            output_filename=output_name,
            cwd=os.path.realpath(os.getcwd()),
            filled_forms_dir=out_dir,
            form_type=form_type,
            fields_filled=len(results),
            fields=results,
            output_size_bytes=output_size,
            extractor_module=module_name)


main()

/*
 * Checks a file name against a fixed list; the whole name is lower-cased and compared, so
 * "scripts/csv_inspect.py" does not match, and a new entry has to be written in lower case.
 */
#include "tools/core/builtin_helper_scripts.h"

#include "app/path_helpers.h"

bool IsBuiltinHelperScript(const std::string& fileName) {
    static const char* const kHelpers[] = {
        "python_health.py",        "csv_inspect.py",   "csv_report.py",        "csv_to_xlsx.py",
        "xlsx_create_workbook.py", "xlsx_inspect.py",  "xlsx_report.py",       "pdf_extract_text.py",
        "pdf_inspect_form.py",     "pdf_fill_form.py", "docx_extract_text.py", "docx_inspect.py",
    };
    const std::string key = ToLowerCopy(fileName);
    for (const char* helper : kHelpers)
        if (key == helper) return true;
    return false;
}

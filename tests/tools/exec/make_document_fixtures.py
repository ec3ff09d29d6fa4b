#!/usr/bin/python3
"""Writes the PDF, Word and ZIP fixtures of the document helper tests.

Usage: make_document_fixtures.py OUT_DIR pdf|docx|zip|bench...

Built with Debian's packages: reportlab draws the PDFs, pypdf adds the
signature field and the XFA entries (stand-ins: neither is a real signature or
a real XFA form), ImageMagick draws the scanned page, python-docx writes the
Word documents, zipfile, zip -P and 7z write the archives.
"""

import os
import shutil
import struct
import subprocess
import sys
import zipfile


def run(argv, cwd=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- PDF

TEXT_PAGES = [
    ["Quarterly report for the northern region", "Revenue grew by twelve percent this quarter",
     "Costs stayed flat while staffing rose"],
    ["Second page lists the open risks", "Supplier delays remain the largest concern"],
    ["Final page thanks every team member", "Questions go to the finance office"],
]


def draw_text_pdf(path, pages):
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(path)
    for lines in pages:
        y = 780
        for line in lines:
            c.drawString(72, y, line)
            y -= 20
        c.showPage()
    c.save()


def draw_form(path, text_fields=None):
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(path)
    form = c.acroForm
    if text_fields:
        per_page = 100
        for index in range(text_fields):
            if index and index % per_page == 0:
                c.showPage()
                form = c.acroForm
            row, col = divmod(index % per_page, 4)
            form.textfield(name="field_%03d" % index, x=40 + col * 130, y=780 - row * 30, width=120, height=18)
        c.showPage()
        c.save()
        return
    c.drawString(40, 800, "Application form")
    form.textfield(name="email", x=40, y=740, width=200, height=20, tooltip="Your e-mail address")
    form.textfield(name="email_confirm", x=40, y=710, width=200, height=20)
    form.textfield(name="full_name", x=40, y=680, width=200, height=20)
    form.checkbox(name="agree", x=40, y=640, size=16)
    form.radio(name="color", value="Red", selected=False, x=40, y=600)
    form.radio(name="color", value="Green", selected=False, x=70, y=600)
    form.radio(name="color", value="Blue", selected=False, x=100, y=600)
    form.listbox(name="fruits", options=["Apple", "Pear", "Plum"], value="Apple", x=40, y=520, width=120, height=50)
    form.choice(name="country", options=["France", "Peru", "Japan"], value="Peru", x=40, y=480, width=120,
                height=20)
    c.showPage()
    c.save()


def add_signature_standin(path):
    """A /Sig widget added by hand: a stand-in field, never signed."""
    from pypdf import PdfReader, PdfWriter
    from pypdf.generic import ArrayObject, DictionaryObject, FloatObject, NameObject, NumberObject, \
        TextStringObject
    writer = PdfWriter()
    writer.clone_reader_document_root(PdfReader(path))
    page = writer.pages[0]
    widget = DictionaryObject({
        NameObject("/Type"): NameObject("/Annot"),
        NameObject("/Subtype"): NameObject("/Widget"),
        NameObject("/FT"): NameObject("/Sig"),
        NameObject("/T"): TextStringObject("signature"),
        NameObject("/F"): NumberObject(4),
        NameObject("/Rect"): ArrayObject([FloatObject(300), FloatObject(400), FloatObject(500), FloatObject(440)]),
    })
    ref = writer._add_object(widget)
    page[NameObject("/Annots")].append(ref)
    writer._root_object["/AcroForm"]["/Fields"].append(ref)
    with open(path, "wb") as out:
        writer.write(out)


def add_xfa_standin(source, path, drop_fields):
    """An /XFA entry beside (or instead of) the AcroForm fields: a stand-in payload."""
    from pypdf import PdfReader, PdfWriter
    from pypdf.generic import ArrayObject, DictionaryObject, NameObject, StreamObject, TextStringObject
    writer = PdfWriter()
    writer.clone_reader_document_root(PdfReader(source))
    stream = StreamObject()
    stream._data = b"<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template/></xdp:xdp>"
    packets = ArrayObject([TextStringObject("template"), writer._add_object(stream)])
    root = writer._root_object
    if "/AcroForm" not in root or drop_fields:
        root[NameObject("/AcroForm")] = DictionaryObject({NameObject("/Fields"): ArrayObject()})
    root["/AcroForm"][NameObject("/XFA")] = packets
    with open(path, "wb") as out:
        writer.write(out)


def make_pdf(out):
    from reportlab.pdfgen import canvas
    draw_text_pdf(os.path.join(out, "report.pdf"), TEXT_PAGES)
    draw_text_pdf(os.path.join(out, "long.pdf"),
                  [["Page %d of the long report" % n, "Line two of page %d" % n] for n in range(1, 601)])
    png = os.path.join(out, "scan.png")
    run(["convert", "-size", "400x200", "xc:white", "-fill", "black", "-draw", "rectangle 20,20 380,60",
         "-draw", "rectangle 20,100 300,140", png])
    c = canvas.Canvas(os.path.join(out, "scanned.pdf"))
    c.drawImage(png, 72, 500, width=400, height=200)
    c.showPage()
    c.save()
    data = open(os.path.join(out, "report.pdf"), "rb").read()
    with open(os.path.join(out, "damaged.pdf"), "wb") as f:
        f.write(data[:len(data) // 3])
    draw_form(os.path.join(out, "form.pdf"))
    add_signature_standin(os.path.join(out, "form.pdf"))
    draw_form(os.path.join(out, "many_fields.pdf"), text_fields=700)
    add_xfa_standin(os.path.join(out, "report.pdf"), os.path.join(out, "xfa_only.pdf"), drop_fields=True)
    add_xfa_standin(os.path.join(out, "form.pdf"), os.path.join(out, "form_and_xfa.pdf"), drop_fields=False)


# ---------------------------------------------------------------- Word

def make_docx(out):
    import docx
    document = docx.Document()
    document.add_paragraph("Project handbook", style="Title")
    for level in range(1, 10):
        document.add_paragraph("Heading level %d" % level, style="Heading %d" % level)
        document.add_paragraph("Body text under level %d." % level)
    document.add_paragraph("first bullet", style="List Bullet")
    document.add_paragraph("second bullet", style="List Bullet")
    document.add_paragraph("numbered item", style="List Number")
    table = document.add_table(rows=2, cols=2)
    cell = table.cell(0, 0)
    cell.paragraphs[0].text = "a|b"
    cell.add_paragraph("c")
    table.cell(0, 1).text = "head"
    table.cell(1, 0).text = "x"
    table.cell(1, 1).text = "y"
    ragged = document.add_table(rows=2, cols=3)
    for col in range(3):
        ragged.cell(1, col).text = "r%d" % col
    ragged.cell(0, 0).text = "only"
    first_row = ragged.rows[0]._tr
    first_row.remove(first_row.tc_lst[-1])
    png = os.path.join(out, "logo.png")
    run(["convert", "-size", "40x40", "xc:red", png])
    document.add_picture(png)
    document.save(os.path.join(out, "handbook.docx"))

    many = docx.Document()
    for n in range(150):
        many.add_paragraph("Chapter %d" % n, style="Heading 1")
    many.save(os.path.join(out, "chapters.docx"))
    with open(os.path.join(out, "not_a_zip.docx"), "wb") as f:
        f.write(b"This is plain text with a .docx name.\n")


# ---------------------------------------------------------------- ZIP

def link_info(name):
    info = zipfile.ZipInfo(name)
    info.external_attr = (0o120777 << 16)
    return info


def write_zip(path, entries, compression=zipfile.ZIP_DEFLATED, comment=b""):
    with zipfile.ZipFile(path, "w", compression) as z:
        z.comment = comment
        for entry, data in entries:
            z.writestr(entry, data)


def patch_declared_sizes(path, compressed, uncompressed):
    """Rewrites every central record's sizes; the first pass reads only these."""
    data = bytearray(open(path, "rb").read())
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        struct.pack_into("<II", data, at + 20, compressed, uncompressed)
        at = data.find(b"PK\x01\x02", at + 4)
    open(path, "wb").write(bytes(data))


def make_zip(out):
    j = os.path.join
    write_zip(j(out, "data.zip"), [
        ("readme.txt", "hello archive\n" * 20),
        ("docs/", ""),
        ("docs/guide.md", "# Guide\n" + "text " * 200),
        ("tools/run.sh", "#!/bin/sh\necho hi\n"),
        ("tools/setup.EXE", b"MZ" + bytes(100)),
    ], comment="release 1 \u00e9".encode("utf-8"))
    with zipfile.ZipFile(j(out, "data.zip"), "a", zipfile.ZIP_STORED) as z:
        z.writestr("stored.bin", bytes(range(256)) * 4)
    write_zip(j(out, "traversal.zip"), [("ok.txt", "fine"), ("../evil.txt", "escaped")])
    write_zip(j(out, "drive.zip"), [("ok.txt", "fine"), ("C:\\x.txt", "drive")])
    write_zip(j(out, "link.zip"), [("ok.txt", "fine"), (link_info("shortcut"), "/etc/passwd")])
    write_zip(j(out, "backslash.zip"), [("docs\\readme.txt", "r"), ("docs\\img\\p.txt", "p"), ("top.txt", "t")])
    write_zip(j(out, "absolute.zip"), [("/abs/a.png", b"\x89PNG\r\n\x1a\n" + bytes(50)), ("/abs/b.txt", "b")])
    with zipfile.ZipFile(j(out, "bomb.zip"), "w") as z:
        z.writestr(zipfile.ZipInfo("zeros.bin"), bytes(2 * 1024 * 1024), zipfile.ZIP_DEFLATED, 9)
    info = zipfile.ZipFile(j(out, "bomb.zip")).infolist()[0]
    assert info.file_size / info.compress_size > 1000, "the bomb fixture must exceed the ratio cap"
    write_zip(j(out, "declared_big.zip"), [("a.bin", "a"), ("b.bin", "b")], zipfile.ZIP_STORED)
    patch_declared_sizes(j(out, "declared_big.zip"), 1536 * 1024, 1200 * 1024 * 1024)
    for count in (20001, 50001):
        with zipfile.ZipFile(j(out, "entries_%d.zip" % count), "w", zipfile.ZIP_STORED) as z:
            for n in range(count):
                z.writestr("e/%05d.txt" % n, "")

    work = j(out, "crypt_src")
    os.makedirs(work, exist_ok=True)
    with open(j(work, "secret.txt"), "w") as f:
        f.write("secret contents\n")
    run(["zip", "-q", "-P", "pw", j(out, "zipcrypto.zip"), "secret.txt"], cwd=work)
    run(["7z", "a", "-bso0", "-bsp0", "-tzip", "-ppw", "-mem=AES256", j(out, "aes.zip"), "secret.txt"], cwd=work)
    shutil.copy(j(out, "zipcrypto.zip"), j(out, "crypt_link.zip"))
    with zipfile.ZipFile(j(out, "crypt_link.zip"), "a") as z:
        z.writestr(link_info("shortcut"), "/etc")
    shutil.rmtree(work)
    with open(j(out, "not_a_zip.zip"), "wb") as f:
        f.write(b"plain text, no signature\n")


# ---------------------------------------------------------------- benchmark

def make_bench(out):
    """A 512 MiB archive of 1000 files of 1 MiB that deflate to about half."""
    data = os.urandom(512 * 1024) + bytes(512 * 1024)
    with zipfile.ZipFile(os.path.join(out, "bench.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for n in range(1000):
            z.writestr("set%02d/file%04d.bin" % (n // 100, n), data[n:] + data[:n])
    draw_text_pdf(os.path.join(out, "long.pdf"),
                  [["Page %d of the long report" % n, "Line two of page %d" % n] for n in range(1, 601)])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    makers = {"pdf": make_pdf, "docx": make_docx, "zip": make_zip, "bench": make_bench}
    for kind in sys.argv[2:]:
        makers[kind](out)


if __name__ == "__main__":
    main()

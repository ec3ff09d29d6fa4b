# Test stand-in: newer PyMuPDF imports as "pymupdf"; Debian's only as "fitz".
# This module re-exports fitz under the newer name.
import fitz as _fitz

globals().update({name: getattr(_fitz, name) for name in dir(_fitz) if not name.startswith("__")})

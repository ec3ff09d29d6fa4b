# Test stand-in: makes "import fitz" fail as on a machine without the package.
raise ImportError("fitz is hidden by a test stand-in")

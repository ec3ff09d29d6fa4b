# Test stand-in: makes "import PyPDF2" fail as on a machine without the package.
raise ImportError("PyPDF2 is hidden by a test stand-in")

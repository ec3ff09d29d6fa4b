# Test stand-in: makes "import docx" fail as on a machine without the package.
raise ImportError("docx is hidden by a test stand-in")

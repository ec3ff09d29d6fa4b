# Test stand-in: makes "import pypdf" fail as on a machine without the package.
raise ImportError("pypdf is hidden by a test stand-in")

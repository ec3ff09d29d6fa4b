# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_kernel.cmake
# Writes the bytes of INPUT, unchanged, as kCvKernelScript and its size.
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from kernel/cv_kernel.py at build time; do not edit.\n"
  "#include \"tools/exec/py_session_files.h\"\n\n"
  "const char kCvKernelScript[] = {\n    ${bytes}'\\0'};\n"
  "const size_t kCvKernelScriptSize = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

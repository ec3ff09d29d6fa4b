# cmake -DROOT=<source tree> -DFOLDER=<library folder> -DALLOWED=<folder,folder...>
#       [-DSTAMP=<file>] -P check_includes.cmake
# Fails when a header or source of FOLDER includes "dir/name.h" whose dir is
# not one of ALLOWED (its own folder and the folders its library depends
# on). Include paths are rooted at the source tree, so the folder of an
# include is its directory part. On success it touches STAMP.
cmake_minimum_required(VERSION 3.25)

foreach(var ROOT FOLDER ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_includes: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ", " allowed_text "${ALLOWED}")

file(GLOB sources ${ROOT}/${FOLDER}/*.h ${ROOT}/${FOLDER}/*.cpp)
list(SORT sources)
set(errors "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"/]+\"")
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)/[^\"/]+\".*$" "\\1" dir "${line}")
    if(NOT dir IN_LIST allowed)
      string(APPEND errors "\n  ${shown} includes \"${dir}/...\": ${FOLDER}/ may include ${allowed_text} only")
    endif()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "Includes outside the library's dependencies (see ARCHITECTURE.md):${errors}")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()

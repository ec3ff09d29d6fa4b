# The library graph as ARCHITECTURE.md's folder table states it, and the
# checks that hold the build to it: a library links exactly the libraries of
# its "depends on" column, each of them lower in the folder order, and its
# sources include headers of those folders only.

# cv_read_architecture(<file>): reads the table rows whose library column is
# a cv_ library. Sets CV_ARCH_LIBRARIES, and per library CV_ARCH_FOLDER_<lib>
# and CV_ARCH_DEPS_<lib> (libraries), in the caller's scope. Entries of the
# "depends on" column that name no folder of the table (libc, POCO, the
# toolkit) are outside libraries and ignored here.
function(cv_read_architecture file)
  file(READ "${file}" text)
  # Semicolons and brackets in the prose would confuse CMake's list splitting.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(libraries "")
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\| `([a-z_/]+)/` \\| (cv_[a-z_]+) \\|.*\\| ([^|]*) \\|[ ]*$")
      set(folder "${CMAKE_MATCH_1}")
      set(lib "${CMAKE_MATCH_2}")
      set(deps_text "${CMAKE_MATCH_3}")
      list(APPEND libraries ${lib})
      set(folder_${lib} "${folder}")
      set(lib_of_${folder} "${lib}")
      set(deps_text_${lib} "${deps_text}")
    endif()
  endforeach()
  if(NOT libraries)
    message(FATAL_ERROR "${file}: no library rows found in the folder table")
  endif()
  foreach(lib IN LISTS libraries)
    set(deps "")
    string(REPLACE "," ";" tokens "${deps_text_${lib}}")
    foreach(token IN LISTS tokens)
      string(STRIP "${token}" token)
      if(DEFINED lib_of_${token})
        list(APPEND deps ${lib_of_${token}})
      endif()
    endforeach()
    list(SORT deps)
    set(CV_ARCH_FOLDER_${lib} "${folder_${lib}}" PARENT_SCOPE)
    set(CV_ARCH_DEPS_${lib} "${deps}" PARENT_SCOPE)
  endforeach()
  set(CV_ARCH_LIBRARIES "${libraries}" PARENT_SCOPE)
endfunction()

# cv_check_library_links(<lib> <order> <links>): fails the configure step when
# <lib> links a library other than those of its table row, or misses one, or
# links one that is not lower in <order> (a list of libraries, lowest first).
function(cv_check_library_links lib order links)
  if(NOT DEFINED CV_ARCH_DEPS_${lib})
    message(FATAL_ERROR "${lib} has no row in ARCHITECTURE.md's folder table")
  endif()
  set(linked "")
  foreach(item IN LISTS links)
    if(item IN_LIST CV_ARCH_LIBRARIES)
      list(APPEND linked ${item})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES linked)
  list(SORT linked)
  set(listed "${CV_ARCH_DEPS_${lib}}")
  set(errors "")
  foreach(item IN LISTS linked)
    if(NOT item IN_LIST listed)
      string(APPEND errors "\n  ${lib} links ${item}, which its row of ARCHITECTURE.md does not list")
    endif()
  endforeach()
  foreach(item IN LISTS listed)
    if(NOT item IN_LIST linked)
      string(APPEND errors "\n  ARCHITECTURE.md lists ${item} for ${lib}, which does not link it")
    endif()
  endforeach()
  list(FIND order ${lib} own)
  foreach(item IN LISTS linked)
    list(FIND order ${item} other)
    if(other EQUAL -1 OR NOT other LESS own)
      string(APPEND errors "\n  ${lib} links ${item}, which is not below it in the folder order")
    endif()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Library dependencies do not match ARCHITECTURE.md:${errors}")
  endif()
endfunction()

# cv_add_include_check(<lib> <folder>): before <lib> builds, checks that the
# sources of <folder> include headers of their own folder and of the folders
# their library depends on only.
function(cv_add_include_check lib folder)
  set(allowed "${folder}")
  foreach(dep IN LISTS CV_ARCH_DEPS_${lib})
    list(APPEND allowed "${CV_ARCH_FOLDER_${dep}}")
  endforeach()
  string(REPLACE ";" "," allowed "${allowed}")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${lib}_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFOLDER=${folder} -DALLOWED=${allowed}
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(${lib}_includes DEPENDS ${stamp})
  add_dependencies(${lib} ${lib}_includes)
endfunction()

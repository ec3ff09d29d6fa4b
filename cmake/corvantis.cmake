# Shared build helpers: toolchain flags, dependencies, one library per folder.

macro(cv_setup_toolchain)
  find_program(CV_CCACHE ccache)
  if(CV_CCACHE)
    # Every library compiles against the shared precompiled header, which
    # ccache refuses without these sloppinesses. Paths stay absolute (no base
    # folder): tests find their fixtures from __FILE__. The cap keeps the
    # cache from crowding the build trees on a small disk.
    set(_cv_launcher env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
                     "CCACHE_MAXSIZE=4G" ${CV_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_cv_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_cv_launcher})
  endif()
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-deprecated-copy
                      -Wno-cast-function-type -Wno-deprecated-declarations)
  if(CORVANTIS_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(CORVANTIS_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT CORVANTIS_SANITIZE STREQUAL "")
    message(FATAL_ERROR "CORVANTIS_SANITIZE must be address, thread or empty")
  endif()
  # Fuzz targets: the libraries carry coverage for libFuzzer; each target
  # links the fuzzer's own main (fuzz/CMakeLists.txt).
  if(CORVANTIS_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "CORVANTIS_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

macro(cv_find_dependencies)
  find_package(Threads REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Poco REQUIRED COMPONENTS Foundation JSON Net NetSSL Crypto Util XML Zip)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS richtext core base)
  find_package(GTest REQUIRED)
  if(NOT TARGET cv::wx)
    add_library(cv_wx INTERFACE)
    add_library(cv::wx ALIAS cv_wx)
    target_include_directories(cv_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(cv_wx INTERFACE ${wxWidgets_DEFINITIONS})
    separate_arguments(_cv_wx_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
    target_compile_options(cv_wx INTERFACE ${_cv_wx_flags})
    target_link_libraries(cv_wx INTERFACE ${wxWidgets_LIBRARIES})
  endif()
  # One precompiled header shared by every library: wx and POCO dominate compile time.
  if(NOT TARGET cv_pch)
    add_library(cv_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(cv_pch PUBLIC cv::wx Poco::Foundation Poco::JSON)
    target_precompile_headers(cv_pch PUBLIC ${PROJECT_SOURCE_DIR}/cmake/cv_pch.h)
  endif()
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/library_graph.cmake)

# cv_library(<name> SOURCES ... DEPS ...)
# One static library per folder; include paths are rooted at the source tree
# ("app/path_helpers.h"). The folder's row in ARCHITECTURE.md names the
# library and what it depends on; cv_check_library_graph holds DEPS to it
# and a build step holds the folder's includes to it.
function(cv_library name)
  cmake_parse_arguments(CV "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT CV_ARCH_FOLDER_${name} STREQUAL folder)
    message(FATAL_ERROR "${folder}/ builds ${name}, but ARCHITECTURE.md's folder table has no row "
                        "\"| `${folder}/` | ${name} | ...\"")
  endif()
  if(NOT CV_SOURCES)
    set(CV_SOURCES ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  endif()
  add_library(${name} STATIC ${CV_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${CV_DEPS} cv_pch)
  target_precompile_headers(${name} REUSE_FROM cv_pch)
  set_property(GLOBAL APPEND PROPERTY CV_LIBRARIES ${name})
  cv_add_include_check(${name} ${folder})
endfunction()

# Run after every folder is added: each library links exactly what its
# ARCHITECTURE.md row lists, all of it lower in the folder order (so the
# graph has no cycle), and every row names a library that exists.
function(cv_check_library_graph)
  get_property(libraries GLOBAL PROPERTY CV_LIBRARIES)
  foreach(lib IN LISTS libraries)
    get_target_property(links ${lib} LINK_LIBRARIES)
    cv_check_library_links(${lib} "${libraries}" "${links}")
  endforeach()
  foreach(lib IN LISTS CV_ARCH_LIBRARIES)
    if(NOT lib IN_LIST libraries)
      message(FATAL_ERROR "ARCHITECTURE.md lists ${lib} (${CV_ARCH_FOLDER_${lib}}/), which the build does not make")
    endif()
  endforeach()
endfunction()

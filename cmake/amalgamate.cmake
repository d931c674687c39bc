# Makes one self-contained C++ source from an entry file, as single-file libraries are made:
# every #include "..." found under INCLUDE_DIR (or given as an absolute path) is replaced by the
# file it names, each file once, in the order the preprocessor would first meet it; "#pragma
# once" lines of the inlined files are dropped and system includes are left as they are. The
# files of SOURCES are inlined after the entry, so that their definitions come along.
#   cmake -DENTRY=entry.cpp -DINCLUDE_DIR=dir -DSOURCES="a.cpp;b.cpp" -DOUTPUT=out.cpp -P amalgamate.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required ENTRY INCLUDE_DIR OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "amalgamate.cmake needs -D${required}=...")
  endif()
endforeach()

file(READ "${ENTRY}" text)
foreach(source IN LISTS SOURCES)
  string(APPEND text "#include \"${source}\"\n")
endforeach()

set(seen "")
while(text MATCHES "#include \"([^\"]+)\"[^\n]*\n")
  set(line "${CMAKE_MATCH_0}")
  set(name "${CMAKE_MATCH_1}")
  if(IS_ABSOLUTE "${name}")
    set(path "${name}")
  else()
    set(path "${INCLUDE_DIR}/${name}")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "amalgamate.cmake: ${name}, included in the amalgamation of ${ENTRY}, is not under ${INCLUDE_DIR}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  file(RELATIVE_PATH shown "${INCLUDE_DIR}/../.." "${path}")
  if(path IN_LIST seen)
    set(replacement "")
  else()
    list(APPEND seen "${path}")
    file(READ "${path}" replacement)
    string(REGEX REPLACE "#pragma once[^\n]*\n" "" replacement "${replacement}")
    set(replacement "// ---- ${shown} ----\n${replacement}// ---- end of ${shown} ----\n")
  endif()
  # Only the first occurrence: a later include of the same file is met again and dropped.
  string(FIND "${text}" "${line}" at)
  string(LENGTH "${line}" length)
  string(SUBSTRING "${text}" 0 ${at} before)
  math(EXPR after_at "${at} + ${length}")
  string(SUBSTRING "${text}" ${after_at} -1 after)
  set(text "${before}${replacement}${after}")
endwhile()

# Written only when it changed, so that what is built from it is not rebuilt for nothing.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

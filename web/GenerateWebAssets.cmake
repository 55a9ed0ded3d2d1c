# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUTPUT, a C++ source holding every file that MANIFEST (web/assets.csv: path,file,content_type,
# files relative to TOP) lists, as the table WebAssets() returns. Run with cmake -P at build time.
cmake_minimum_required(VERSION 3.25)
# A content type holds a semicolon, which would split a CMake list: it stands in as <SEMICOLON>
# until a row is taken apart.
file(READ "${MANIFEST}" text)
string(REPLACE ";" "<SEMICOLON>" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
list(POP_FRONT lines header)
if(NOT header STREQUAL "path,file,content_type")
  message(FATAL_ERROR "${MANIFEST}: the first line must be path,file,content_type")
endif()

set(arrays "")
set(rows "")
set(paths "")
set(index 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # Plain cells only: no quotes, so that a comma always ends a cell.
  if(line MATCHES "\"" OR NOT line MATCHES "^(/[^,]*),([^,]+),([^,]+)$")
    message(FATAL_ERROR "${MANIFEST}: not a row of three plain cells: ${line}")
  endif()
  set(path "${CMAKE_MATCH_1}")
  set(file "${TOP}/${CMAKE_MATCH_2}")
  string(REPLACE "<SEMICOLON>" ";" type "${CMAKE_MATCH_3}")
  if(path IN_LIST paths)
    message(FATAL_ERROR "${MANIFEST}: ${path} is listed twice")
  endif()
  list(APPEND paths "${path}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${MANIFEST}: ${file} does not exist")
  endif()
  file(READ "${file}" hex HEX)
  file(SHA256 "${file}" sha)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){24})" "\\1\n    " bytes "${bytes}")
  # A terminating zero that the view leaves out: an empty file still makes an array.
  string(APPEND arrays "constexpr char kAsset${index}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND rows "    {\"${path}\", \"${type}\", \"\\\"${sha}\\\"\", {kAsset${index}, sizeof kAsset${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT "// Generated from web/assets.csv by web/GenerateWebAssets.cmake: do not edit.
#include \"web/WebAssets.h\"

namespace {
@arrays@
constexpr TWebAsset kAssets[] = {
@rows@};
}  // namespace

std::span<const TWebAsset> WebAssets() { return kAssets; }
")
# Rewritten only when it changed, so that an unchanged page compiles nothing again.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

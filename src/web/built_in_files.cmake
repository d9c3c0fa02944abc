# Writes OUTPUT, the C++ source of built_in_files() (built_in_files.hpp):
# each of FILES, a list of paths relative to SOURCE, with its bytes.
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ ${SOURCE}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file_${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", file_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Written by src/web/built_in_files.cmake.
#include \"web/built_in_files.hpp\"

namespace {

${arrays}
const built_in_file files[] = {
${entries}};

}  // namespace

std::span<const built_in_file> built_in_files() { return files; }
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

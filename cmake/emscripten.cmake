# The web build's toolchain: Emscripten's own, wherever the emcc on PATH
# comes from (Debian's emscripten package: /usr/share/emscripten).
find_program(ZANDOR_EMCC emcc)
if(NOT ZANDOR_EMCC)
  message(FATAL_ERROR "the web build needs Emscripten (Debian or Ubuntu: apt-get install emscripten)")
endif()
file(REAL_PATH ${ZANDOR_EMCC} emcc_file)
get_filename_component(emscripten_root ${emcc_file} DIRECTORY)
include(${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
# Emscripten's optimiser of the module's script needs acorn, which Debian
# installs (node-acorn) where only Debian's own Node.js looks for it.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()

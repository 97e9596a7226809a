# Compiles every file under a directory into a table of EmbeddedFile
# {route, bytes, media type}. The bytes are pulled in with .incbin, so a
# large bundle costs no compile time; the generated assembly carries each
# file's hash so that a changed file rebuilds its object.
add_library(orbimind_embed INTERFACE)
target_include_directories(orbimind_embed INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

set(ORBIMIND_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_dir.cmake)

# orbimind_embed_dir(<target> DIR <dir> FUNCTION <c++ name> [JS_TYPE <type>]
#                    [DEPENDS <files>...] [PRODUCER <command>...])
# PRODUCER, when given, is run first and is expected to fill DIR.
function(orbimind_embed_dir target)
  cmake_parse_arguments(E "" "DIR;FUNCTION;JS_TYPE" "DEPENDS;PRODUCER" ${ARGN})
  if(NOT E_JS_TYPE)
    set(E_JS_TYPE "text/javascript; charset=utf-8")
  endif()
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  set(out_asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_bytes.S)
  set(commands)
  if(E_PRODUCER)
    list(APPEND commands COMMAND ${E_PRODUCER})
  endif()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_asm}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT_CPP=${out_cpp} -DOUT_ASM=${out_asm}
            -DFUNCTION=${E_FUNCTION} "-DJS_TYPE=${E_JS_TYPE}" -DSYMBOL=${target}
            -P ${ORBIMIND_EMBED_SCRIPT}
    DEPENDS ${E_DEPENDS} ${ORBIMIND_EMBED_SCRIPT}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp} ${out_asm})
  target_link_libraries(${target} PUBLIC orbimind_embed)
endfunction()

# Turns files into C++ byte arrays at build time (gui/tools/embed.cpp), so that programs carry their
# assets and never read the source tree at run time.
if(NOT TARGET tamsel_embed_tool)
  add_executable(tamsel_embed_tool ${CMAKE_SOURCE_DIR}/gui/tools/embed.cpp)
endif()

# Adds to `target` one generated source per file: tamsel_embed(target SYMBOL file SYMBOL file ...).
# Each array ends with one extra zero byte (not counted in its size), so text assets are also
# terminated strings.
function(tamsel_embed target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args symbol file)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
      COMMAND tamsel_embed_tool ${file} ${out} ${symbol}
      DEPENDS ${file} tamsel_embed_tool
      COMMENT "Embedding ${file}")
    target_sources(${target} PRIVATE ${out})
  endwhile()
endfunction()

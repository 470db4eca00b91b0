# qv_tool(NAME FOLDER [LIBRARIES...])
#
# Declares the tool qv<NAME>: one source file, FOLDER/src/bin/NAME.cpp, on the
# shared process frame (common/main.cpp), linked with qv_foundation and any
# LIBRARIES given. It may include the small headers beside its source. Tools
# are linked statically except in sanitizer builds, where the sanitizer
# runtimes need the dynamic loader. Each tool joins the `tools` target and is
# installed into the binary directory.
function(qv_tool name folder)
  set(source ${PROJECT_SOURCE_DIR}/${folder}/src/bin/${name}.cpp)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "qv_tool(${name} ${folder}): no source file ${source}")
  endif()
  set(target qv${name})
  add_executable(${target} ${source} ${PROJECT_SOURCE_DIR}/common/main.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/${folder}/src/bin)
  target_link_libraries(${target} PRIVATE qv_foundation ${ARGN})
  if(NOT QV_SANITIZE)
    target_link_options(${target} PRIVATE -static)
  endif()
  add_dependencies(tools ${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

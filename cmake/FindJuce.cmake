# Locates a JUCE 8 source tree: -DONDREL_JUCE_DIR=..., the JUCE_DIR environment
# variable, the tree this build was configured with, the project's cache, or Debian's
# source package (tools/fetch-juce.sh).
function(ondrel_find_juce out_var)
    set(ONDREL_JUCE_DIR "" CACHE PATH "A JUCE 8 source tree to build against")
    set(ENV{ONDREL_JUCE_DIR} "${ONDREL_JUCE_DIR}")
    # A build reconfigured without JUCE_DIR (cmake --build does so when a CMakeLists.txt
    # changes) keeps its tree: the framework's helper build refuses another one.
    set(ENV{ONDREL_JUCE_CONFIGURED} "${ONDREL_JUCE_TREE}")
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fetch-juce.sh"
        OUTPUT_VARIABLE juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS "${juce_dir}/CMakeLists.txt")
        message(FATAL_ERROR "No JUCE 8 tree found. Point the build at one with -DONDREL_JUCE_DIR=/path/to/JUCE.")
    endif()
    # The version the tree declares, printed with it and kept for the test that checks what
    # the compiled framework says of itself.
    file(STRINGS "${juce_dir}/modules/juce_core/system/juce_StandardHeader.h" version_lines
        REGEX "^#define JUCE_(MAJOR|MINOR)_VERSION|^#define JUCE_BUILDNUMBER")
    set(parts "")
    foreach(line IN LISTS version_lines)
        string(REGEX REPLACE "^#define [A-Z_]+ +([0-9]+).*" "\\1" part "${line}")
        list(APPEND parts "${part}")
    endforeach()
    list(JOIN parts "." version)
    set(ONDREL_JUCE_VERSION "${version}" CACHE INTERNAL "The JUCE version the build uses")
    set(ONDREL_JUCE_TREE "${juce_dir}" CACHE INTERNAL "The JUCE tree the build uses")
    message(STATUS "JUCE ${version}: ${juce_dir}")
    set(${out_var} "${juce_dir}" PARENT_SCOPE)
endfunction()

# Locates a JUCE 8 source tree: -DONDREL_JUCE_DIR=..., the JUCE_DIR environment
# variable, the project's cache, or Debian's source package (tools/fetch-juce.sh).
function(ondrel_find_juce out_var)
    set(ONDREL_JUCE_DIR "" CACHE PATH "A JUCE 8 source tree to build against")
    set(ENV{ONDREL_JUCE_DIR} "${ONDREL_JUCE_DIR}")
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fetch-juce.sh"
        OUTPUT_VARIABLE juce_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS "${juce_dir}/CMakeLists.txt")
        message(FATAL_ERROR "No JUCE 8 tree found. Point the build at one with -DONDREL_JUCE_DIR=/path/to/JUCE.")
    endif()
    message(STATUS "JUCE source tree: ${juce_dir}")
    set(${out_var} "${juce_dir}" PARENT_SCOPE)
endfunction()

# Runs one SQL script through kivsql and compares what it printed (standard
# output and standard error, merged in the order written) and its exit
# status with the script's expected file.
#
#   cmake -DKIVSQL=<kivsql> -DSCRIPT=<x.sql> -DEXPECTED=<x.expected> -P KivSqlScriptTest.cmake
#
# The script's first line may name the shell's options (quoted words keep
# their blanks):
#   -- kivsql: --gcd --changes -cmd ".mode csv"
# The shell runs in the script's folder, so files the script reads are
# named relative to it. Run times (.timer) differ from run to run and are
# compared as "Run Time: real * s". The expected file holds the output
# followed by a line "[exit N]".
foreach(var KIVSQL SCRIPT EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(STRINGS "${SCRIPT}" first_line LIMIT_COUNT 1)
set(options "")
if(first_line MATCHES "^-- kivsql:(.*)$")
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_1}")
endif()

# Numbers print with '.' whatever the machine's locale says.
set(ENV{LC_ALL} C)
get_filename_component(script_dir "${SCRIPT}" DIRECTORY)
execute_process(
  COMMAND "${KIVSQL}" ${options} "${SCRIPT}"
  WORKING_DIRECTORY "${script_dir}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE status)
string(REGEX REPLACE "Run Time: real [0-9]+\\.[0-9]+ s" "Run Time: real * s" output "${output}")
string(APPEND output "[exit ${status}]\n")

file(READ "${EXPECTED}" expected)
if(NOT output STREQUAL expected)
  get_filename_component(name "${SCRIPT}" NAME_WE)
  set(actual_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual")
  file(WRITE "${actual_file}" "${output}")
  execute_process(COMMAND diff -u "${EXPECTED}" "${actual_file}" OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "kivsql output differs from ${EXPECTED} (actual in ${actual_file}):\n"
                      "${difference}")
endif()

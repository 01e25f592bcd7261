# cmake -DVT_CMAKE_DIR=DIR -DWORK=DIR -DFIXTURE=DIR -P layer_check_test.cmake:
# the layer checks pass a sound project and fail, naming the fault, on a
# planted upward or sideways link and on an include that climbs out with "..".
function(expect what result output want)
  if(want STREQUAL "pass")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${what}: refused a sound project:\n${output}")
    endif()
  elseif(result EQUAL 0 OR NOT output MATCHES "${want}")
    message(FATAL_ERROR "${what}: expected a failure naming '${want}', got ${result}:\n${output}")
  endif()
endfunction()

# Links: plant, and what the failure must say.
foreach(plant_want IN ITEMS "none|pass" "up|low \\(platform\\) links high \\(host\\)"
                            "sideways|beside \\(convert\\) links middle \\(session\\)")
  string(REPLACE "|" ";" pair "${plant_want}")
  list(GET pair 0 plant)
  list(GET pair 1 want)
  file(REMOVE_RECURSE ${WORK}/links-${plant})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK}/links-${plant} -DPLANT=${plant}
                          -DVT_CMAKE_DIR=${VT_CMAKE_DIR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("link ${plant}" "${result}" "${out}${err}" "${want}")
  if(plant STREQUAL "none" AND NOT out MATCHES "Layer edges: [^\n]*host -> session")
    message(FATAL_ERROR "the edges found were not printed:\n${out}")
  endif()
endforeach()

# Includes: a file that reaches round the include roots, and one that does not.
foreach(case_want IN ITEMS "sound|pass" "climbing|climbing.h: #include \"session/../overlay/overlay_control.h\"")
  string(REPLACE "|" ";" pair "${case_want}")
  list(GET pair 0 case)
  list(GET pair 1 want)
  if(case STREQUAL "sound")
    file(WRITE ${WORK}/${case}.h "#include \"session/session_record.h\"\n#include <vector>\n")
  else()
    file(WRITE ${WORK}/${case}.h "#include <vector>\n  #  include \"session/../overlay/overlay_control.h\"\n")
  endif()
  file(WRITE ${WORK}/${case}.txt "${WORK}/${case}.h\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIST=${WORK}/${case}.txt -P ${VT_CMAKE_DIR}/CheckIncludes.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("include ${case}" "${result}" "${out}${err}" "${want}")
endforeach()

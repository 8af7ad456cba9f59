cmake_minimum_required(VERSION 3.25)

# Runs the bus demo through a driver library and checks that its trace is the
# reference trace, line for line:
#   cmake -DDEMO=... -DLIBRARY=... -DREFERENCE=... [-DEMULATOR=...] -P bus_demo_trace.cmake
# DEMO runs under EMULATOR when one is given; REFERENCE is a demo on the
# built-in simulated bus. Line ends (CR LF on Windows), the time in front of
# each line and how often a folded line repeated do not count: they follow the
# run's own timing.
function(run_demo out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}): ${errors}")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "(^|\n)[0-9]+\\.[0-9]+ " "\\1" text "${text}")
  string(REGEX REPLACE "repeated [0-9]+ times?\\)" "repeated N times)" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_demo(reference ${REFERENCE})
run_demo(traced ${EMULATOR} ${DEMO} --gpib-library ${LIBRARY})
if(reference STREQUAL "")
  message(FATAL_ERROR "the reference demo printed nothing")
endif()
if(NOT traced STREQUAL reference)
  message(FATAL_ERROR "the trace through ${LIBRARY}:\n${traced}\ndiffers from the reference:\n"
                      "${reference}")
endif()

# Each library of the program links only the project libraries of the layers
# its folder may include (the table in docs/architecture.md, which
# tests/scripts/include_direction_test.sh checks for the includes). A link
# that runs back up stops the configuration.

# The libraries `target` links, into `out` (empty for none).
function(t55_links_of target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  if(NOT links)
    set(links "")
  endif()
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# Fails when `target` links a project library that none of the regular
# expressions after it names.
function(t55_check_links target)
  if(NOT TARGET ${target})
    return()
  endif()
  t55_links_of(${target} links)
  foreach(link IN LISTS links)
    if(NOT link MATCHES "^t55_" OR link STREQUAL "t55_warnings")
      continue()
    endif()
    set(allowed FALSE)
    foreach(pattern IN LISTS ARGN)
      if(link MATCHES "^(${pattern})$")
        set(allowed TRUE)
      endif()
    endforeach()
    if(NOT allowed)
      message(FATAL_ERROR "${target} links ${link}: its layer may not use that library")
    endif()
  endforeach()
endfunction()

function(t55_check_layer_links)
  set(gpib "t55_gpib|t55_gpib_.*")
  t55_check_links(t55_timing)
  t55_check_links(t55_ca)
  t55_check_links(t55_ca_access)
  t55_check_links(t55_gpib_common)
  t55_check_links(t55_gpib_stream t55_gpib_common)
  foreach(back_end t55_gpib_loaded t55_gpib_plus t55_gpib_vxi11)
    t55_check_links(${back_end} t55_gpib_common t55_gpib_stream)
  endforeach()
  t55_check_links(t55_gpib_schemes ${gpib})
  t55_check_links(t55_gpib ${gpib})
  foreach(sim t55_sim t55_sim_gateway t55_sim_adapter)
    t55_check_links(${sim} t55_sim ${gpib} t55_timing)
  endforeach()
  t55_check_links(t55_controller t55_gpib_common)
  t55_check_links(t55_service t55_controller t55_timing t55_gpib_common)
  t55_check_links(t55_bus t55_sim t55_timing ${gpib})
  t55_check_links(t55_number_rule t55_controller)
  t55_check_links(t55_panel t55_number_rule t55_controller)
  t55_check_links(t55_app t55_panel t55_bus ${gpib})
  t55_check_links(t55t65-panel t55_app t55_panel t55_bus ${gpib})
  t55_check_links(t55_station t55_service t55_bus t55_controller t55_timing ${gpib})
  t55_check_links(t55_server_core t55_station t55_service t55_bus t55_controller t55_timing
                  ${gpib})
  t55_check_links(t55_epics_config t55_ca_access t55_station t55_service t55_bus t55_controller
                  t55_timing ${gpib})
  t55_check_links(t55_epics t55_ca t55_station t55_service t55_bus t55_controller t55_timing
                  ${gpib})
  t55_check_links(t55t65-tango t55_server_core t55_station t55_service t55_bus t55_controller
                  t55_timing ${gpib})
endfunction()

# Every project library that a target links is built in this configuration.
# A link to one whose switch is off (T55_BUILD_TESTS, T55_BUILD_PANEL, ...)
# would reach the linker as a bare name, -lt55_..., and fail only there, deep
# in the build: it stops the configuration instead, naming both.
# tests/scripts/build_switches_test.sh configures with each switch off alone.
function(t55_check_link_targets)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      t55_links_of(${target} links)
      foreach(link IN LISTS links)
        if(link MATCHES "^t55_" AND NOT TARGET ${link})
          message(FATAL_ERROR
                  "${target} links ${link}, which this configuration does not build")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

cmake_minimum_required(VERSION 3.25)

# Checks that Windows executables and DLLs import nothing but Windows' own
# DLLs, so they run on a bare Windows with no compiler runtime installed:
#   cmake -DOBJDUMP=... "-DFILES=a.exe;b.dll" -P windows_imports.cmake
set(windows_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ws2_32.dll shell32.dll ole32.dll)
set(failures "")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST windows_dlls AND NOT dll MATCHES "^api-ms-win-")
      string(APPEND failures "\n  ${file} needs ${dll}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "DLLs that Windows does not have:${failures}")
endif()

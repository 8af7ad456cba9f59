# Read by cpack for each generator. The Debian packages take their summary
# lines from their components' descriptions; the project's summary would be
# put before them.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()

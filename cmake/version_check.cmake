# The rule for POS_VERSION, the one source of the version: numbers separated by dots, each
# within 64 bits (the update programs read a larger number as no version at all), at most
# 64 characters (the room of the version record every build carries). Included by the
# top-level CMakeLists.txt; tests run it alone:
#   cmake -DPOS_VERSION=0.2.0 -P cmake/version_check.cmake
if(NOT POS_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "POS_VERSION must be numbers separated by dots, e.g. 0.2.0, not '${POS_VERSION}'")
endif()
string(LENGTH "${POS_VERSION}" pos_version_length)
if(pos_version_length GREATER 64)
  message(FATAL_ERROR "POS_VERSION must be at most 64 characters, not ${pos_version_length}")
endif()
string(REPLACE "." ";" pos_version_parts "${POS_VERSION}")
foreach(pos_version_part IN LISTS pos_version_parts)
  # Leading zeros do not count: 007 is 7.
  string(REGEX REPLACE "^0+([0-9])" "\\1" pos_version_digits "${pos_version_part}")
  string(LENGTH "${pos_version_digits}" pos_version_digit_count)
  if(pos_version_digit_count GREATER 20 OR (pos_version_digit_count EQUAL 20 AND
      pos_version_digits STRGREATER "18446744073709551615"))
    message(FATAL_ERROR "POS_VERSION ${POS_VERSION}: ${pos_version_part} is beyond 64 bits "
      "(18446744073709551615 at most); no update program would compare it")
  endif()
endforeach()

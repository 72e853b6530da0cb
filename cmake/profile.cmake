# Turns config/<profile>.json, the single source of build settings, into a
# C++ header. Relative paths in the profile are taken from the source tree.
set(MARVEK_PROFILE_FILE ${CMAKE_SOURCE_DIR}/config/${MARVEK_PROFILE}.json)
if(NOT EXISTS ${MARVEK_PROFILE_FILE})
  message(FATAL_ERROR "No build profile ${MARVEK_PROFILE_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARVEK_PROFILE_FILE})
file(READ ${MARVEK_PROFILE_FILE} MARVEK_PROFILE_JSON)
set(MARVEK_SOURCE_DIR ${CMAKE_SOURCE_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/profile.hpp.in ${CMAKE_BINARY_DIR}/generated/marvek/profile.hpp @ONLY)
add_library(marvek_profile INTERFACE)
target_include_directories(marvek_profile INTERFACE ${CMAKE_BINARY_DIR}/generated)

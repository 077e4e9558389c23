# tallyglass_version_header(VERSION DESKTOP_ID) makes the TallyglassVersion target: the
# generated header that gives the programs their version and desktop id.
set(TALLYGLASS_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/Version.h.in)

function(tallyglass_version_header version desktop_id)
  set(TALLYGLASS_VERSION ${version})
  set(TALLYGLASS_DESKTOP_ID ${desktop_id})
  configure_file(${TALLYGLASS_VERSION_TEMPLATE} ${PROJECT_BINARY_DIR}/generated/TallyglassVersion.h @ONLY)
  add_library(TallyglassVersion INTERFACE)
  target_include_directories(TallyglassVersion INTERFACE ${PROJECT_BINARY_DIR}/generated)
endfunction()
